// qlmemo over a fault-injecting file layer that says memory is short, for the
// fault tests of the gathered copy: 512 KiB makes chunks of 160 old records,
// so that a test board's copy goes through several chunks and groups.
#include "qlmemo/upgrade.h"
#include "tests/support/fault_env.h"

int main(int argc, char** argv) {
  return ql::testing::FaultMain(argc, argv, "qlmemo", ql::memo::RunQlmemo, {}, 512 << 10);
}
