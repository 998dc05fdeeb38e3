#include "common/drive_env.h"
#include "common/keyboard_break.h"
#include "common/start.h"
#include "qlmemo/upgrade.h"

int main() {
  if (!ql::StartProcess("qlmemo")) return 1;
  ql::InstallBreakHandler();
  return ql::memo::RunQlmemo(ql::BoardEnv(), ql::StandardOutput(), ql::StandardError());
}
