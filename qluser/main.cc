/*
 * Runs the qluser command on the board's environment and standard streams.
 */
#include "common/command_line.h"
#include "common/drive_env.h"
#include "common/keyboard_break.h"
#include "qluser/tool.h"

int main(int argc, char** argv) {
  // Precedes the run, whose conversion polls for breaks.
  ql::InstallBreakHandler();
  return ql::RunCommandLine(ql::user::kQluser, ql::Arguments(argc, argv), ql::BoardEnv(),
                            ql::StandardOutput(), ql::StandardError());
}
