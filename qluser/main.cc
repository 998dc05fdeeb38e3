#include "common/command_line.h"
#include "common/drive_env.h"
#include "common/keyboard_break.h"
#include "common/start.h"
#include "qluser/tool.h"

int main(int argc, char** argv) {
  if (!ql::StartProcess("qluser")) return 1;
  ql::InstallBreakHandler();
  return ql::RunCommandLine(ql::user::kQluser, ql::Arguments(argc, argv), ql::BoardEnv(),
                            ql::StandardOutput(), ql::StandardError());
}
