// Threads kept for the length of a run, to share out jobs that split into
// independent parts: the sums of a large file's blocks, the copy's new
// records. A job is handed to threads already waiting, so that one costs a
// wake-up, not a thread's start.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "common/mutex.h"

namespace ql {

class WorkerPool {
 public:
  // Up to `most` threads in all, the caller's counted: most - 1 helpers, or
  // fewer where the host has fewer processors or will start no more.
  explicit WorkerPool(unsigned most);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The threads that work on a job: the helpers and the caller.
  unsigned threads() const { return static_cast<unsigned>(helpers_.size()) + 1; }

  // Calls `work(part)` once for every part in [0, parts), on the helpers
  // and the calling thread at once, and returns when every call has. The
  // calls must not throw.
  void Run(size_t parts, const std::function<void(size_t)>& work);

 private:
  void Help();
  // Takes parts of the current job until none is left.
  void TakeParts(const std::function<void(size_t)>& work);

  std::vector<std::thread> helpers_;
  Mutex mutex_;
  CondVar job_posted_{&mutex_};
  CondVar job_done_{&mutex_};
  // The current job, set under the mutex; a new job bumps `job_`, so that a
  // helper tells it from the one it has just finished. The parts are taken
  // without the mutex, so that threads taking them never wait for each
  // other: a helper joins a job under the mutex (`joined_`), and the job
  // ends only once every helper that joined it has left it.
  const std::function<void(size_t)>* work_ = nullptr;
  size_t parts_ = 0;
  std::atomic<size_t> next_part_{0};
  std::atomic<size_t> parts_done_{0};
  unsigned joined_ = 0;
  unsigned long job_ = 0;
  bool stopping_ = false;
};

}  // namespace ql
