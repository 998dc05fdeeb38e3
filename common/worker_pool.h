// Threads kept for the length of a run, to share out jobs that split into
// independent parts: the sums of a large file's blocks, the copy's new
// records. A job is handed to threads already waiting, so that one costs a
// wake-up, not a thread's start; a run keeps one pool for all its jobs, as
// a start costs a good deal more on some hosts (under wine, a millisecond
// or two a thread). The helpers start with the first job that has parts
// for them, so that a run that needs none starts none.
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

  // The threads that work on a job: the helpers and the caller. Before the
  // first job, those the pool means to start; it may start fewer.
  unsigned threads() const {
    return started_ ? static_cast<unsigned>(helpers_.size()) + 1 : planned_;
  }

  // Calls `work(part)` once for every part in [0, parts), on the helpers
  // and the calling thread at once, and returns when every call has. The
  // calls must not throw. One thread calls it, the pool's owner.
  void Run(size_t parts, const std::function<void(size_t)>& work);
  // As Run, but the calling thread does `own` first, while the helpers
  // take the parts; it joins them once `own` is done. Where there are no
  // helpers, `own` and then the parts run on the caller.
  void RunBeside(const std::function<void()>& own, size_t parts,
                 const std::function<void(size_t)>& work);

 private:
  void Start();
  // Hands the job to the helpers, does `own` and takes parts with them
  // until none is left, and waits for the helpers to leave the job.
  void Share(const std::function<void()>* own, size_t parts,
             const std::function<void(size_t)>& work);
  void Help();
  // Takes parts of the current job until none is left.
  void TakeParts(const std::function<void(size_t)>& work);

  const unsigned planned_;  // the threads meant, the caller's counted
  bool started_ = false;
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
