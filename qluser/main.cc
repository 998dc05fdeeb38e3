#include "common/drive_env.h"
#include "common/keyboard_break.h"
#include "common/start.h"
#include "qluser/run.h"

int main() {
  if (!ql::StartProcess("qluser")) return 1;
  ql::InstallBreakHandler();
  return ql::user::RunQluser(ql::BoardEnv(), ql::StandardOutput(), ql::StandardError());
}
