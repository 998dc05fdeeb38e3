/*
 * Installs the break handler first, then hands qlmemo's tool description to the shared
 * command-line runner, whose result becomes the exit code.
 */
#include "common/command_line.h"
#include "common/drive_env.h"
#include "common/keyboard_break.h"
#include "qlmemo/tool.h"

int main(int argc, char** argv) {
  ql::InstallBreakHandler();
  return ql::RunCommandLine(ql::memo::kQlmemo, ql::Arguments(argc, argv), ql::BoardEnv(),
                            ql::StandardOutput(), ql::StandardError());
}
