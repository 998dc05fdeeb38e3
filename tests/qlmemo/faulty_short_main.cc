// qlmemo over a fault-injecting file layer that says memory is short, for the
// fault tests of the gathered copy: 2 MiB makes chunks of 642 old records,
// so that a test board's copy goes through several chunks and groups.
#include "qlmemo/upgrade.h"
#include "tests/support/fault_env.h"

int main(int argc, char** argv) {
  return ql::testing::FaultMain(argc, argv, "qlmemo", ql::memo::RunQlmemo, 2 << 20);
}
