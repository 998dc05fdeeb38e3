#include "common/drive_env.h"
#include "common/keyboard_break.h"
#include "qluser/run.h"

int main() {
  ql::InstallBreakHandler();
  return ql::user::RunQluser(ql::BoardEnv(), ql::StandardOutput(), ql::StandardError());
}
