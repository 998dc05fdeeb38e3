// The lock and the wait that the tools' threads share a job or a queue
// with, on each host its own fastest kind.
//
// On Windows the standard library's mutex and condition variable are made
// of kernel events and semaphores, and every wait and every wake-up is a
// call into the system; under wine, a request to its server and back. The
// system's slim lock and condition variable wait in the process, as the
// Linux ones do, and are the ones used there.
#pragma once

#include <memory>

namespace ql {

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  void Unlock();

 private:
  friend class CondVar;
  struct Host;
  std::unique_ptr<Host> host_;
};

// Holds a mutex for its scope; Unlock and Lock let it go for a while.
class MutexLock {
 public:
  explicit MutexLock(Mutex* mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() {
    if (held_) mu_->Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() {
    mu_->Unlock();
    held_ = false;
  }
  void Lock() {
    mu_->Lock();
    held_ = true;
  }

 private:
  Mutex* mu_;
  bool held_ = true;
};

// Waits on the state that its mutex guards.
class CondVar {
 public:
  explicit CondVar(Mutex* mu);
  ~CondVar();
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // With the mutex held: lets it go until woken (or for no reason, as a
  // system may), and holds it again.
  void Wait();
  // With the mutex held: waits until `ready()`.
  template <typename Ready>
  void WaitUntil(Ready ready) {
    while (!ready()) Wait();
  }
  void Signal();
  void SignalAll();

 private:
  struct Host;
  Mutex* mu_;
  std::unique_ptr<Host> host_;
};

}  // namespace ql
