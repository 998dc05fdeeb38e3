#include "common/keyboard_break.h"
#include "common/posix_env.h"
#include "qluser/run.h"

int main() {
  ql::InstallBreakHandler();
  return ql::user::RunQluser(ql::HostEnv(), ql::StandardOutput(), ql::StandardError());
}
