#include "common/posix_writeback.h"

#include <fcntl.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace ql {
namespace {

struct Range {
  int fd;
  uint64_t offset;
  uint64_t n;
};

void StartNow(const Range& range) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(range.fd, static_cast<off_t>(range.offset),
                    static_cast<off_t>(range.n), SYNC_FILE_RANGE_WRITE);
#else
  (void)range;
#endif
}

class WritebackThread {
 public:
  void Start(const Range& range) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!started_) {
      started_ = true;
      try {
        // It never ends: the process's end takes it, whatever it waits for.
        std::thread([this] { Loop(); }).detach();
        running_ = true;
      } catch (const std::system_error&) {
        // No thread to be had: each range is started where it was written.
      }
    }
    if (!running_) {
      lock.unlock();
      StartNow(range);
      return;
    }
    if (!waiting_.empty()) {
      Range& last = waiting_.back();
      if (last.fd == range.fd && last.offset + last.n == range.offset) {
        last.n += range.n;
        return;
      }
    }
    waiting_.push_back(range);
    work_.notify_one();
  }

  void Forget(int fd) {
    std::unique_lock<std::mutex> lock(mu_);
    std::erase_if(waiting_, [fd](const Range& range) { return range.fd == fd; });
    idle_.wait(lock, [this, fd] { return busy_fd_ != fd; });
  }

 private:
  void Loop() {
    for (;;) {
      Range range;
      {
        std::unique_lock<std::mutex> lock(mu_);
        work_.wait(lock, [this] { return !waiting_.empty(); });
        range = waiting_.front();
        waiting_.pop_front();
        busy_fd_ = range.fd;
      }
      StartNow(range);
      {
        std::lock_guard<std::mutex> lock(mu_);
        busy_fd_ = -1;
      }
      idle_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable work_;  // a range is waiting
  std::condition_variable idle_;  // a range has been started
  std::deque<Range> waiting_;
  int busy_fd_ = -1;  // the file whose range is being started
  bool started_ = false;
  bool running_ = false;
};

// Never destroyed: the thread may still use it while the process ends.
WritebackThread& TheThread() {
  static WritebackThread* thread = new WritebackThread;
  return *thread;
}

}  // namespace

bool WritebackHelps(int fd) {
#if defined(SYNC_FILE_RANGE_WRITE) && defined(__linux__)
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return true;
  // f_type is a signed word on some hosts and the magic numbers unsigned:
  // compared as the unsigned 32 bits the kernel hands out.
  const auto type = static_cast<uint32_t>(fs.f_type);
  return type != TMPFS_MAGIC && type != RAMFS_MAGIC;
#else
  (void)fd;
  return false;
#endif
}

void StartWritebackSoon(int fd, uint64_t offset, uint64_t n) {
  TheThread().Start({fd, offset, n});
}

void ForgetWriteback(int fd) { TheThread().Forget(fd); }

}  // namespace ql
