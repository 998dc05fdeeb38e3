#include "common/keyboard_break.h"

#include <atomic>

namespace ql {
namespace {

// Set from a signal handler on POSIX hosts and from the console's own thread
// on Windows: it must be lock-free to be safe in both.
std::atomic<bool> break_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

bool BreakRequested() { return break_requested.load(); }

void RequestBreak() { break_requested.store(true); }

}  // namespace ql
