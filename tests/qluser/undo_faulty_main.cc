// qluser --undo --random-texts over a FaultEnv: see tests/support/fault_env.h.
#include "qluser/undo.h"
#include "tests/support/fault_env.h"

// Drives the undo over the Env that FaultMain supplies. The command line is ignored and random
// texts are fixed on, so a HashedText with no old text refuses nothing.
int main(int argc, char** argv) {
  return ql::testing::FaultMain(argc, argv, "qluser",
                                [](ql::Env& env, ql::ConsoleSink& out,
                                   ql::ConsoleSink& err, const ql::CommandLine&) {
                                  return ql::user::RunUndo(env, out, err,
                                                           /*random_texts=*/true);
                                });
}
