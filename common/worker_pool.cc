/*
 * Shares a job's numbered parts between the calling thread and waiting helpers. The caller
 * publishes the job under the mutex and wakes helpers, then every thread in the job draws part
 * numbers from one atomic counter until they run out. The caller returns only once the joined
 * helpers have left, so its `work` outlives their use of it.
 */
#include "common/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace ql {

// hardware_concurrency may give 0, hence the inner max: `most` 8 on 4 processors plans 4 threads,
// `most` 0 plans 1.
WorkerPool::WorkerPool(unsigned most)
    : planned_(std::clamp(most, 1u, std::max(std::thread::hardware_concurrency(), 1u))) {}

void WorkerPool::Start() {
  // Set before the loop, so a host that refuses threads is not asked again at the next job.
  started_ = true;
  for (unsigned t = 1; t < planned_; ++t) {
    try {
      helpers_.emplace_back([this] { Help(); });
    } catch (const std::system_error&) {
      break;  // the threads there are share the work
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    MutexLock lock(&mutex_);
    stopping_ = true;
  }
  job_posted_.SignalAll();
  for (std::thread& helper : helpers_) helper.join();
}

void WorkerPool::Run(size_t parts, const std::function<void(size_t)>& work) {
  if (parts == 0) return;
  if (!started_ && parts > 1) Start();
  if (helpers_.empty() || parts == 1) {
    for (size_t part = 0; part < parts; ++part) work(part);
    return;
  }
  Share(nullptr, parts, work);
}

void WorkerPool::RunBeside(const std::function<void()>& own, size_t parts,
                           const std::function<void(size_t)>& work) {
  // Even a single part is worth a helper here, as the caller is busy with `own`.
  if (!started_ && parts > 0) Start();
  if (helpers_.empty() || parts == 0) {
    own();
    for (size_t part = 0; part < parts; ++part) work(part);
    return;
  }
  Share(&own, parts, work);
}

void WorkerPool::Share(const std::function<void()>* own, size_t parts,
                       const std::function<void(size_t)>& work) {
  {
    MutexLock lock(&mutex_);
    work_ = &work;
    parts_ = parts;
    // The last job waited for its helpers to leave, so none draws from the counter during these
    // resets.
    next_part_ = 0;
    parts_done_ = 0;
    ++job_;
  }
  // A job of fewer parts than there are helpers wakes only as many.
  if (parts < helpers_.size()) {
    for (size_t woken = 0; woken < parts; ++woken) job_posted_.Signal();
  } else {
    job_posted_.SignalAll();
  }
  if (own != nullptr) (*own)();
  TakeParts(work);
  MutexLock lock(&mutex_);
  // No helper joins once the job is gone, and none that joined is left in it.
  work_ = nullptr;
  job_done_.WaitUntil([this] { return parts_done_ == parts_ && joined_ == 0; });
}

void WorkerPool::Help() {
  unsigned long seen = 0;
  for (;;) {
    const std::function<void(size_t)>* work = nullptr;
    {
      MutexLock lock(&mutex_);
      job_posted_.WaitUntil([&] { return stopping_ || job_ != seen; });
      if (stopping_) return;
      seen = job_;
      if (work_ == nullptr) continue;  // over before this helper woke
      work = work_;
      ++joined_;
    }
    TakeParts(*work);
    MutexLock lock(&mutex_);
    if (--joined_ == 0) job_done_.Signal();
  }
}

void WorkerPool::TakeParts(const std::function<void(size_t)>& work) {
  // Each thread's last draw overshoots: 3 parts on 2 threads leave the counter at 5.
  for (size_t part; (part = next_part_.fetch_add(1)) < parts_;) {
    work(part);
    parts_done_.fetch_add(1);
  }
}

}  // namespace ql
