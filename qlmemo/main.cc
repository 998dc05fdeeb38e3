#include "common/keyboard_break.h"
#include "common/posix_env.h"
#include "qlmemo/upgrade.h"

int main() {
  ql::InstallBreakHandler();
  return ql::memo::RunQlmemo(ql::HostEnv(), ql::StandardOutput(), ql::StandardError());
}
