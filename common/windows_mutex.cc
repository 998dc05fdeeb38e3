/*
 * Mutex and CondVar are built on a slim lock, taken exclusively, and a Windows condition variable,
 * each kept in a Host defined here.
 */
#include <windows.h>

#include "common/mutex.h"

namespace ql {

struct Mutex::Host {
  SRWLOCK lock = SRWLOCK_INIT;
};

Mutex::Mutex() : host_(std::make_unique<Host>()) {}
Mutex::~Mutex() = default;
void Mutex::Lock() { AcquireSRWLockExclusive(&host_->lock); }
void Mutex::Unlock() { ReleaseSRWLockExclusive(&host_->lock); }

struct CondVar::Host {
  CONDITION_VARIABLE cv = CONDITION_VARIABLE_INIT;
};

CondVar::CondVar(Mutex* mu) : mu_(mu), host_(std::make_unique<Host>()) {}
CondVar::~CondVar() = default;

void CondVar::Wait() {
  // The wait may end without a signal, so callers test their condition again.
  SleepConditionVariableSRW(&host_->cv, &mu_->host_->lock, INFINITE, 0);
}
void CondVar::Signal() { WakeConditionVariable(&host_->cv); }
void CondVar::SignalAll() { WakeAllConditionVariable(&host_->cv); }

}  // namespace ql
