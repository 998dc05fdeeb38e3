// qluser --check over a FaultEnv: see tests/support/fault_env.h.
#include "qluser/run.h"
#include "tests/support/fault_env.h"

int main(int argc, char** argv) {
  return ql::testing::FaultMain(argc, argv, "qluser", ql::user::RunQluser,
                                ql::CommandLine{.check = true});
}
