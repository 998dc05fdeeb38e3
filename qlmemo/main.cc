#include "common/drive_env.h"
#include "common/keyboard_break.h"
#include "qlmemo/upgrade.h"

int main() {
  ql::InstallBreakHandler();
  return ql::memo::RunQlmemo(ql::BoardEnv(), ql::StandardOutput(), ql::StandardError());
}
