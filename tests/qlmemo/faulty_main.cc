// qlmemo over a fault-injecting file layer, for the fault tests.
#include "qlmemo/upgrade.h"
#include "tests/support/fault_env.h"

int main(int argc, char** argv) {
  return ql::testing::FaultMain(argc, argv, "qlmemo", ql::memo::RunQlmemo);
}
