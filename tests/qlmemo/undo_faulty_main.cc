// qlmemo --undo over a fault-injecting file layer, for the undo's sweeps.
#include "qlmemo/upgrade.h"
#include "tests/support/fault_env.h"

int main(int argc, char** argv) {
  ql::CommandLine line;
  line.undo = true;
  return ql::testing::FaultMain(argc, argv, "qlmemo", ql::memo::RunQlmemo, line);
}
