/*
 * Names queue in `waiting_` under `mu_`: Start adds them, and Loop opens them in order on its own
 * thread. Take and Drop wait on `done_` for an open under way. An entry leaves the queue only
 * before its open starts or after it is done, and its handle goes to Take's caller or is closed
 * here.
 */
#include "common/windows_opens_ahead.h"

#include <algorithm>
#include <system_error>

namespace ql {

OpensAhead::~OpensAhead() {
  {
    MutexLock lock(&mu_);
    std::erase_if(waiting_, [](const Ahead& ahead) { return !ahead.started; });
    ending_ = true;
    work_.SignalAll();
  }
  // Joined with the mutex released, as Loop needs it to finish.
  if (thread_.joinable()) thread_.join();
  // Every open left is done now.
  MutexLock lock(&mu_);
  CloseDone();
}

void OpensAhead::Start(const std::string& name) {
  MutexLock lock(&mu_);
  // Opens done but not taken count too: with A open and B under way, a Start of C does nothing.
  if (no_thread_ || waiting_.size() >= kMostWaiting) return;
  for (const Ahead& ahead : waiting_) {
    if (ahead.name == name) return;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      no_thread_ = true;
      return;
    }
  }
  waiting_.push_back({name});
  work_.Signal();
}

HANDLE OpensAhead::Take(const std::string& name) {
  MutexLock lock(&mu_);
  for (;;) {
    auto it = std::find_if(waiting_.begin(), waiting_.end(),
                           [&](const Ahead& ahead) { return ahead.name == name; });
    if (it == waiting_.end()) return INVALID_HANDLE_VALUE;
    if (!it->done) {
      done_.Wait();
      // The wait released the mutex and the deque may have changed, so the search starts over.
      continue;
    }
    // They are opened in order: every one before it is done too.
    const HANDLE handle = it->handle;
    // With A and B waiting, a Take of B closes A's handle and empties the deque.
    for (auto before = waiting_.begin(); before != it; ++before) {
      if (before->handle != INVALID_HANDLE_VALUE) CloseHandle(before->handle);
    }
    waiting_.erase(waiting_.begin(), it + 1);
    return handle;
  }
}

void OpensAhead::Drop() {
  MutexLock lock(&mu_);
  // Not yet begun, an open is not begun at all.
  std::erase_if(waiting_, [](const Ahead& ahead) { return !ahead.started; });
  while (CloseDone()) done_.Wait();
}

bool OpensAhead::CloseDone() {
  bool busy = false;
  std::erase_if(waiting_, [&](const Ahead& ahead) {
    if (!ahead.done) {
      busy = true;
      return false;
    }
    if (ahead.handle != INVALID_HANDLE_VALUE) CloseHandle(ahead.handle);
    return true;
  });
  return busy;
}

void OpensAhead::Loop() {
  MutexLock lock(&mu_);
  for (;;) {
    auto next = std::find_if(waiting_.begin(), waiting_.end(),
                             [](const Ahead& ahead) { return !ahead.started; });
    if (next == waiting_.end()) {
      if (ending_) return;
      work_.Wait();
      continue;
    }
    next->started = true;
    // Copied, since Drop may erase from the deque while the mutex is released, which makes `next`
    // invalid.
    const std::string name = next->name;
    lock.Unlock();
    const HANDLE handle = open_(name);
    lock.Lock();
    // Only Take and Drop forget an open, and both wait for this one.
    for (Ahead& ahead : waiting_) {
      if (ahead.started && !ahead.done) {
        ahead.handle = handle;
        ahead.done = true;
        break;
      }
    }
    done_.SignalAll();
  }
}

}  // namespace ql
