#include "common/windows_view.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/dos_error.h"
#include "common/mutex.h"

namespace ql {
namespace {

// The unit in which memory reaches the processor's cache.
constexpr size_t kCacheLine = 64;

// The copy out of a view that is running on this thread, if any: each
// thread's faults are its own.
struct ActiveCopy {
  const uint8_t* begin;  // the mapped window
  const uint8_t* end;
  void* jump[5];  // where a fault leaves the copy, for __builtin_longjmp
};
thread_local ActiveCopy* volatile active_copy = nullptr;

// A fault sends the thread to this function, which jumps back to where the
// copy began. The copy marks that place with __builtin_setjmp, a few stores,
// where RtlCaptureContext would record the whole state of the processor at
// every copy, one for each description a walk reads; and on 32-bit x86 it
// records the state of its caller's caller, read through the frame pointer,
// not the state at the call, so it could not mark where a copy began at all.
ActiveCopy* volatile leaving_copy = nullptr;

[[noreturn]] void LeaveFaultedCopy() {
  ActiveCopy* copy = leaving_copy;
  leaving_copy = nullptr;
  __builtin_longjmp(copy->jump, 1);
}

// The views' bookkeeping below, for a view may be let go on a thread of
// its own while another is made.
Mutex& ViewsMutex() {
  static Mutex* mu = new Mutex;  // never destroyed: a view may outlive main
  return *mu;
}

int live_views = 0;
void* handler = nullptr;

// A fault of the running copy inside its window ends the copy as failed,
// where it began: the thread goes on in LeaveFaultedCopy, which jumps
// back past the frames of the copy (memcpy's, which hold nothing to
// unwind).
LONG CALLBACK OnException(EXCEPTION_POINTERS* e) {
  ActiveCopy* copy = active_copy;
  const EXCEPTION_RECORD* r = e->ExceptionRecord;
  if (copy == nullptr || r->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  if (r->ExceptionCode != EXCEPTION_IN_PAGE_ERROR &&
      r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const auto* at = reinterpret_cast<const uint8_t*>(r->ExceptionInformation[1]);
  if (at < copy->begin || at >= copy->end) return EXCEPTION_CONTINUE_SEARCH;
  active_copy = nullptr;
  leaving_copy = copy;
#ifdef __i386__
  e->ContextRecord->Eip = reinterpret_cast<DWORD>(&LeaveFaultedCopy);
#else
  // As if called: the stack aligned to 16 bytes less a return address.
  e->ContextRecord->Rsp = (e->ContextRecord->Rsp & ~DWORD64{15}) - 8;
  e->ContextRecord->Rip = reinterpret_cast<DWORD64>(&LeaveFaultedCopy);
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Installed with the first view and kept until the last is gone, so that a
// copy itself makes no system call.
bool HoldHandler() {
  if (live_views++ > 0) return true;
  handler = AddVectoredExceptionHandler(1, OnException);
  if (handler == nullptr) {
    --live_views;
    return false;
  }
  return true;
}

void ReleaseHandler() {
  if (--live_views == 0) {
    RemoveVectoredExceptionHandler(handler);
    handler = nullptr;
  }
}

// Hands `n` bytes at `from` inside [begin, end) to `sink`; false when a
// page of them faulted. Kept apart and small so that nothing lives across
// the resumption but what is in memory.
__attribute__((noinline)) bool GuardedScan(const uint8_t* begin, const uint8_t* end,
                                           const uint8_t* from, size_t n, ScanSink sink) {
  ActiveCopy copy;
  copy.begin = begin;
  copy.end = end;
  if (__builtin_setjmp(copy.jump) != 0) return false;
  active_copy = &copy;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  sink.take(sink.context, from, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  active_copy = nullptr;
  return true;
}

// Starts the `n` bytes at `at` on their way to the processor's cache.
#if defined(__i386__) && !defined(__SSE__)
// The 32-bit programs are built for any x86 processor, and the prefetch
// instructions came with SSE, so the compiler makes nothing of
// __builtin_prefetch there: without them every copy out of a view waits for
// its page to be found. The instruction is written out here, and used only
// where the processor has it.
void PrefetchLine(const uint8_t* at) { asm volatile("prefetcht0 %0" : : "m"(*at)); }
void PrefetchBytes(const uint8_t* at, size_t n) {
  for (size_t i = 0; i < n; i += kCacheLine) PrefetchLine(at + i);
  PrefetchLine(at + n - 1);
}
bool CanPrefetch() { return IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE); }
#else
void PrefetchBytes(const uint8_t* at, size_t n) {
  for (size_t i = 0; i < n; i += kCacheLine) __builtin_prefetch(at + i);
  __builtin_prefetch(at + n - 1);
}
bool CanPrefetch() { return true; }
#endif

size_t AllocationGranularity() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwAllocationGranularity;
}

// A mapping of a whole file, shared by the views of that file that are
// alive at the same time: a second mapping would be a second range of
// addresses, whose pages are found and mapped again one by one.
struct WholeMapping {
  BY_HANDLE_FILE_INFORMATION file;  // its volume and index say which file it is
  uint64_t size;
  HANDLE mapping;
  const uint8_t* data;
  int views;
  WholeMapping* next;
};
WholeMapping* live_wholes = nullptr;

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The live mapping of the whole of `file`, taken at `size` bytes; null
// when there is none.
WholeMapping* FindWhole(const BY_HANDLE_FILE_INFORMATION& file, uint64_t size) {
  for (WholeMapping* m = live_wholes; m != nullptr; m = m->next) {
    if (SameFile(m->file, file) && m->size == size) return m;
  }
  return nullptr;
}

void DropWhole(WholeMapping* whole) {
  if (--whole->views > 0) return;
  for (WholeMapping** at = &live_wholes; *at != nullptr; at = &(*at)->next) {
    if (*at == whole) {
      *at = whole->next;
      break;
    }
  }
  UnmapViewOfFile(whole->data);
  CloseHandle(whole->mapping);
  delete whole;
}

class MappedView final : public FileView {
 public:
  // A view through windows of its own, moved to where the reads go.
  MappedView(std::string name, HANDLE mapping, uint64_t size, size_t window)
      : name_(std::move(name)), mapping_(mapping), size_(size), window_(window) {}
  // A view of a whole file through a mapping it may share.
  MappedView(std::string name, WholeMapping* whole)
      : name_(std::move(name)),
        whole_(whole),
        size_(whole->size),
        window_(static_cast<size_t>(whole->size)),
        data_(whole->data),
        length_(static_cast<size_t>(whole->size)) {}
  ~MappedView() override {
    MutexLock lock(&ViewsMutex());
    if (whole_ != nullptr) {
      DropWhole(whole_);
    } else {
      if (data_ != nullptr) UnmapViewOfFile(data_);
      CloseHandle(mapping_);
    }
    ReleaseHandler();
  }

  // Maps the window that holds `offset`.
  bool Move(uint64_t offset) {
    if (data_ != nullptr) UnmapViewOfFile(data_);
    data_ = nullptr;
    uint64_t base = offset - offset % AllocationGranularity();
    size_t length = static_cast<size_t>(std::min<uint64_t>(window_, size_ - base));
    void* data = MapViewOfFile(mapping_, FILE_MAP_READ, static_cast<DWORD>(base >> 32),
                               static_cast<DWORD>(base), length);
    if (data == nullptr) return false;
    data_ = static_cast<const uint8_t*>(data);
    base_ = base;
    length_ = length;
    return true;
  }

  uint64_t size() const override { return size_; }

  // A prefetch instruction never faults, so it needs no guard: a page that
  // is gone is simply not fetched. Bytes outside the window are left be.
  void Prefetch(uint64_t offset, size_t n) const override {
    if (n == 0 || !prefetch_ || !Holds(offset, n)) return;
    PrefetchBytes(data_ + (offset - base_), n);
  }

  Status Copy(uint64_t offset, uint8_t* buf, size_t n) override {
    return Scan(offset, n, CopyingSink(&buf));
  }

  // Only a window that holds the whole file never moves.
  bool ScansConcurrently() const override { return base_ == 0 && length_ == size_; }

  Status Scan(uint64_t offset, uint64_t n, ScanSink sink) override {
    if (offset > size_ || n > size_ - offset) {
      return Status::Error(dos::kDiskReadError,
                           name_ + ": " + std::to_string(n) + " bytes at " +
                               std::to_string(offset) + " lie past the end of the view");
    }
    while (n > 0) {
      if (!Holds(offset, 1) && !Move(offset)) {
        return Status::Error(dos::kReadFault,
                             name_ + ": the bytes at " + std::to_string(offset) +
                                 " could not be mapped: no address space left");
      }
      size_t part = static_cast<size_t>(std::min<uint64_t>(n, base_ + length_ - offset));
      if (!GuardedScan(data_, data_ + length_, data_ + (offset - base_), part, sink)) {
        return Status::Error(dos::kReadFault,
                             name_ + ": the " + std::to_string(part) + " bytes at " +
                                 std::to_string(offset) +
                                 " could not be read: the file was shortened or the "
                                 "disk failed");
      }
      offset += part;
      n -= part;
    }
    return Status();
  }

 private:
  bool Holds(uint64_t offset, size_t n) const {
    return data_ != nullptr && offset >= base_ && offset - base_ <= length_ &&
           n <= length_ - (offset - base_);
  }

  std::string name_;
  HANDLE mapping_ = nullptr;       // a view's own, with windows
  WholeMapping* whole_ = nullptr;  // or shared, whole
  uint64_t size_;
  size_t window_;
  bool prefetch_ = CanPrefetch();
  const uint8_t* data_ = nullptr;  // the window [base_, base_ + length_) of the file
  uint64_t base_ = 0;
  size_t length_ = 0;
};

}  // namespace

std::unique_ptr<FileView> MapFileView(HANDLE file, const std::string& name, uint64_t size,
                                      uint64_t whole, size_t window) {
  if (size == 0) return nullptr;
  const bool mapped_whole = size <= whole && size <= SIZE_MAX;
  BY_HANDLE_FILE_INFORMATION info;
  // A file whose identity is unknown shares its mapping with no other view.
  const bool known = mapped_whole && GetFileInformationByHandle(file, &info) != 0;
  MutexLock lock(&ViewsMutex());
  WholeMapping* shared = known ? FindWhole(info, size) : nullptr;
  if (shared != nullptr) {
    // Every view holds the handler: with this one alive it is in place.
    HoldHandler();
    ++shared->views;
    return std::make_unique<MappedView>(name, shared);
  }
  if (mapped_whole) window = static_cast<size_t>(size);
  window = std::max(window, AllocationGranularity());
  HANDLE mapping =
      CreateFileMappingW(file, nullptr, PAGE_READONLY, static_cast<DWORD>(size >> 32),
                         static_cast<DWORD>(size), nullptr);
  if (mapping == nullptr) return nullptr;
  // A fault that cannot be caught would end the run: read as usual then.
  if (!HoldHandler()) {
    CloseHandle(mapping);
    return nullptr;
  }
  if (!known) {
    // Shared with no other, its windows are its own.
    lock.Unlock();
    auto view = std::make_unique<MappedView>(name, mapping, size, window);
    if (!view->Move(0)) return nullptr;
    return view;
  }
  void* data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<size_t>(size));
  if (data == nullptr) {
    CloseHandle(mapping);
    ReleaseHandler();
    return nullptr;
  }
  shared = new WholeMapping{info, size,       mapping, static_cast<const uint8_t*>(data),
                            1,    live_wholes};
  live_wholes = shared;
  return std::make_unique<MappedView>(name, shared);
}

}  // namespace ql
