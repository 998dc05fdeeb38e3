#include "common/posix_view.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "common/dos_error.h"
#include "common/mutex.h"

namespace ql {
namespace {

// The unit in which memory reaches the processor's cache.
constexpr size_t kCacheLine = 64;

// The copy out of a view that is running on this thread, if any: each
// thread's faults are its own.
struct ActiveCopy {
  const uint8_t* begin;  // the mapping
  const uint8_t* end;
  sigjmp_buf resume;
};
thread_local ActiveCopy* volatile active_copy = nullptr;

// The views' bookkeeping below, for a view may be let go on a thread of
// its own while another is made.
Mutex& ViewsMutex() {
  static Mutex* mu = new Mutex;  // never destroyed: a view may outlive main
  return *mu;
}

int live_views = 0;
struct sigaction previous_action;

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  ActiveCopy* copy = active_copy;
  const auto* at = static_cast<const uint8_t*>(info->si_addr);
  if (copy != nullptr && at >= copy->begin && at < copy->end) {
    active_copy = nullptr;
    siglongjmp(copy->resume, 1);
  }
  // Not ours: it goes where it went before the views.
  if ((previous_action.sa_flags & SA_SIGINFO) != 0) {
    previous_action.sa_sigaction(signal_number, info, context);
    return;
  }
  // An ignored SIGBUS that a fault raised would only fault again; the
  // system ends the process then, and so does the default action below.
  bool sent = info->si_code <= 0;  // by kill() or raise(), not by a fault
  if (previous_action.sa_handler == SIG_IGN && sent) return;
  if (previous_action.sa_handler != SIG_IGN && previous_action.sa_handler != SIG_DFL) {
    previous_action.sa_handler(signal_number);
    return;
  }
  // SA_NODEFER leaves the signal unblocked here, so raising it again with
  // the default action ends the process at once.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Installed with the first view and kept until the last is gone, so that a
// copy itself makes no system call.
bool HoldHandler() {
  if (live_views++ > 0) return true;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGBUS, &action, &previous_action) != 0) {
    --live_views;
    return false;
  }
  return true;
}

void ReleaseHandler() {
  if (--live_views == 0) ::sigaction(SIGBUS, &previous_action, nullptr);
}

// Hands `n` bytes at `from` inside [begin, end) to `sink`; false when a
// page of them faulted. Kept apart and small so that nothing lives across the jump.
bool GuardedScan(const uint8_t* begin, const uint8_t* end, const uint8_t* from, size_t n,
                 ScanSink sink) {
  ActiveCopy copy{begin, end, {}};
  if (sigsetjmp(copy.resume, 0) != 0) return false;
  active_copy = &copy;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  sink.take(sink.context, from, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  active_copy = nullptr;
  return true;
}

// A mapping of a whole file, shared by the views of that file that are
// alive at the same time.
struct Mapping {
  dev_t device;
  ino_t inode;
  const uint8_t* data;
  size_t size;
  int views;
  Mapping* next;
};
Mapping* live_mappings = nullptr;

// The live mapping of the file `st` says, taken at `size` bytes; null when
// there is none.
Mapping* FindMapping(const struct stat& st, size_t size) {
  for (Mapping* m = live_mappings; m != nullptr; m = m->next) {
    if (m->device == st.st_dev && m->inode == st.st_ino && m->size == size) return m;
  }
  return nullptr;
}

void DropMapping(Mapping* mapping) {
  if (--mapping->views > 0) return;
  for (Mapping** at = &live_mappings; *at != nullptr; at = &(*at)->next) {
    if (*at == mapping) {
      *at = mapping->next;
      break;
    }
  }
  // Unmapped as it is, every page read through the mapping would be marked
  // used once more and most would move to the active list, one at a time
  // under its lock: a tenth of a second for a file of 1.5 GB on a RAM disk.
  // Marked as read at random, the mapping hands no such mark on.
  ::madvise(const_cast<uint8_t*>(mapping->data), mapping->size, MADV_RANDOM);
  ::munmap(const_cast<uint8_t*>(mapping->data), mapping->size);
  delete mapping;
  ReleaseHandler();
}

class MappedView final : public FileView {
 public:
  MappedView(std::string name, Mapping* mapping)
      : name_(std::move(name)),
        mapping_(mapping),
        data_(mapping->data),
        size_(mapping->size) {}
  ~MappedView() override {
    MutexLock lock(&ViewsMutex());
    DropMapping(mapping_);
  }

  uint64_t size() const override { return size_; }

  // A prefetch instruction never faults, so it needs no guard: a page that
  // is gone, or not yet mapped, is simply not fetched.
  void Prefetch(uint64_t offset, size_t n) const override {
    if (offset > size_ || n > size_ - offset) return;
    for (size_t at = 0; at < n; at += kCacheLine) __builtin_prefetch(data_ + offset + at);
    __builtin_prefetch(data_ + offset + n - 1);
  }

  // Inputs that are not in memory yet come from the disk in one request
  // for the range, not a few pages a fault. On pages in memory, or on a RAM
  // disk, the call finds nothing to do.
  void WillScan(uint64_t offset, uint64_t n) const override {
    if (offset >= size_ || n == 0) return;
    n = std::min(n, size_ - offset);
    static const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t start = offset / page * page;  // madvise wants a page's start
    ::madvise(const_cast<uint8_t*>(data_ + start),
              static_cast<size_t>(offset + n - start), MADV_WILLNEED);
  }

  Status Copy(uint64_t offset, uint8_t* buf, size_t n) override {
    return Scan(offset, n, CopyingSink(&buf));
  }

  // The mapping never moves, and each scan's guard is its thread's.
  bool ScansConcurrently() const override { return true; }

  Status Scan(uint64_t offset, uint64_t n, ScanSink sink) override {
    if (offset > size_ || n > size_ - offset) {
      return Status::Error(dos::kDiskReadError,
                           name_ + ": " + std::to_string(n) + " bytes at " +
                               std::to_string(offset) + " lie past the end of the view");
    }
    if (n == 0) return Status();
    if (!GuardedScan(data_, data_ + size_, data_ + offset, static_cast<size_t>(n),
                     sink)) {
      return Status::Error(dos::kReadFault,
                           name_ + ": the " + std::to_string(n) + " bytes at " +
                               std::to_string(offset) +
                               " could not be read: the file was shortened or the "
                               "disk failed");
    }
    return Status();
  }

 private:
  std::string name_;
  Mapping* mapping_;
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

std::unique_ptr<FileView> MapFileView(int fd, const std::string& name, uint64_t size) {
  if (size == 0 || size > std::numeric_limits<size_t>::max()) return nullptr;
  auto length = static_cast<size_t>(size);
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  MutexLock lock(&ViewsMutex());
  Mapping* mapping = known ? FindMapping(st, length) : nullptr;
  if (mapping != nullptr) {
    ++mapping->views;
    return std::make_unique<MappedView>(name, mapping);
  }
  void* data = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return nullptr;
  // A fault that cannot be caught would kill the run: read as usual then.
  if (!HoldHandler()) {
    ::munmap(data, length);
    return nullptr;
  }
  mapping = new Mapping{known ? st.st_dev : dev_t{},
                        known ? st.st_ino : ino_t{},
                        static_cast<const uint8_t*>(data),
                        length,
                        1,
                        nullptr};
  // A file whose identity is unknown shares its mapping with no other view.
  if (known) {
    mapping->next = live_mappings;
    live_mappings = mapping;
  }
  return std::make_unique<MappedView>(name, mapping);
}

}  // namespace ql
