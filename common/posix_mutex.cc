/*
 * Mutex and CondVar forward to the standard library's types, each kept in a Host defined here; a
 * CondVar waits on the Mutex it was constructed with.
 */
#include <condition_variable>
#include <mutex>

#include "common/mutex.h"

namespace ql {

struct Mutex::Host {
  std::mutex mu;
};

Mutex::Mutex() : host_(std::make_unique<Host>()) {}
Mutex::~Mutex() = default;
void Mutex::Lock() { host_->mu.lock(); }
void Mutex::Unlock() { host_->mu.unlock(); }

struct CondVar::Host {
  std::condition_variable cv;
};

CondVar::CondVar(Mutex* mu) : mu_(mu), host_(std::make_unique<Host>()) {}
CondVar::~CondVar() = default;

void CondVar::Wait() {
  // The caller holds the mutex, and holds it again on return.
  std::unique_lock<std::mutex> lock(mu_->host_->mu, std::adopt_lock);
  host_->cv.wait(lock);
  // Gives up ownership without unlocking; otherwise the destructor would unlock the mutex that the
  // caller still holds.
  lock.release();
}

void CondVar::Signal() { host_->cv.notify_one(); }
void CondVar::SignalAll() { host_->cv.notify_all(); }

}  // namespace ql
