/*
 * Turns SIGINT into a flag that callers poll through BreakRequested.
 */
#include "common/keyboard_break.h"

#include <csignal>

namespace ql {
namespace {

volatile std::sig_atomic_t break_requested = 0;

void OnBreak(int) { break_requested = 1; }

}  // namespace

void InstallBreakHandler() {
  struct sigaction action = {};
  action.sa_handler = OnBreak;
  sigemptyset(&action.sa_mask);
  // Restartable system calls resume after the signal instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

bool BreakRequested() { return break_requested != 0; }

}  // namespace ql
