#include "common/write_behind.h"

#include <cstring>
#include <system_error>

namespace ql {
namespace {

// Buffers kept for the next writes: enough for the bytes that may wait.
constexpr size_t kMostSpare = 4;

}  // namespace

WriteBehindFile::~WriteBehindFile() {
  // Only a run that has already stopped leaves a file open: what it wrote
  // still goes out, as the system's would, and a failure is not news.
  Drain().IgnoreError();
  if (thread_.joinable()) {
    {
      MutexLock lock(&mu_);
      ending_ = true;
    }
    work_.Signal();
    thread_.join();
  }
}

Status WriteBehindFile::Drain() {
  MutexLock lock(&mu_);
  done_.WaitUntil([this] { return waiting_.empty(); });
  Status failed = failed_;
  failed_ = Status();
  return failed;
}

Status WriteBehindFile::Read(uint64_t offset, uint8_t* buf, size_t n, size_t* got) {
  *got = 0;
  QL_TRY(Drain());
  return host_->Read(offset, buf, n, got);
}

Status WriteBehindFile::Write(uint64_t offset, const uint8_t* buf, size_t n) {
  return Queue(offset, buf, nullptr, n);
}

Status WriteBehindFile::WriteBuffer(uint64_t offset, std::vector<uint8_t>* bytes,
                                    size_t n) {
  return Queue(offset, nullptr, bytes, n);
}

bool WriteBehindFile::TapWrites(WriteTap tap) {
  MutexLock lock(&mu_);
  done_.WaitUntil([this] { return waiting_.empty(); });
  tap_ = tap;
  return true;
}

// The tap is read without the mutex: no write waits for the thread, and
// only this thread sets it.
Status WriteBehindFile::WriteNow(uint64_t offset, const uint8_t* buf, size_t n) {
  if (tap_.take != nullptr) tap_.take(tap_.context, offset, buf, n);
  return host_->Write(offset, buf, n);
}

Status WriteBehindFile::Queue(uint64_t offset, const uint8_t* from,
                              std::vector<uint8_t>* bytes, size_t n) {
  const uint8_t* buf = from != nullptr ? from : bytes->data();
  if (n < kLeastBehind || n > kMostWaiting || no_thread_) {
    QL_TRY(Drain());
    return WriteNow(offset, buf, n);
  }
  MutexLock lock(&mu_);
  if (!failed_.ok()) {
    Status failed = failed_;
    failed_ = Status();
    return failed;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      no_thread_ = true;
      lock.Unlock();
      return WriteNow(offset, buf, n);
    }
  }
  done_.WaitUntil([this, n] { return waiting_bytes_ + n <= kMostWaiting; });
  std::vector<uint8_t> spare;
  if (!spare_.empty()) {
    spare = std::move(spare_.back());
    spare_.pop_back();
  }
  // Buffers keep their size whatever the write: one that is grown is
  // filled with zeros first, which a buffer going round the same writes
  // need not be again.
  std::vector<uint8_t> taken;
  if (from == nullptr) {
    taken = std::move(*bytes);
    *bytes = std::move(spare);
  } else {
    lock.Unlock();
    if (spare.size() < n) spare.resize(n);
    std::memcpy(spare.data(), from, n);
    taken = std::move(spare);
    lock.Lock();
  }
  waiting_.push_back({offset, n, std::move(taken), false});
  waiting_bytes_ += n;
  lock.Unlock();
  work_.Signal();
  return Status();
}

void WriteBehindFile::Loop() {
  for (;;) {
    MutexLock lock(&mu_);
    work_.WaitUntil([this] { return !waiting_.empty() || ending_; });
    if (waiting_.empty()) return;
    // Left in the queue while it is written, so that a Drain waits for it.
    Pending& next = waiting_.front();
    const bool dropped = !failed_.ok();
    const WriteTap tap = tap_;
    lock.Unlock();
    Status written;
    if (!dropped) {
      if (tap.take != nullptr)
        tap.take(tap.context, next.offset, next.bytes.data(), next.n);
      written = host_->Write(next.offset, next.bytes.data(), next.n);
    }
    lock.Lock();
    // Its hint may have come while it was written.
    if (!dropped && written.ok() && next.hint) host_->StartWriteback(next.offset, next.n);
    if (!written.ok() && failed_.ok()) failed_ = written;
    waiting_bytes_ -= next.n;
    if (spare_.size() < kMostSpare) spare_.push_back(std::move(next.bytes));
    waiting_.pop_front();
    lock.Unlock();
    done_.SignalAll();
  }
}

Status WriteBehindFile::Size(uint64_t* bytes) {
  *bytes = 0;
  QL_TRY(Drain());
  return host_->Size(bytes);
}

Status WriteBehindFile::Sync() {
  QL_TRY(Drain());
  return host_->Sync();
}

void WriteBehindFile::StartWriteback(uint64_t offset, uint64_t n) {
  {
    // The host file is the thread's while writes wait: the hint goes with
    // the last of them, whose bytes it is about.
    MutexLock lock(&mu_);
    if (!waiting_.empty()) {
      waiting_.back().hint = true;
      return;
    }
  }
  host_->StartWriteback(offset, n);
}

Status WriteBehindFile::Close() {
  Status drained = Drain();
  Status closed = host_->Close();
  return drained.ok() ? closed : drained;
}

Status WriteBehindFile::View(std::unique_ptr<FileView>* view) {
  view->reset();
  QL_TRY(Drain());
  return host_->View(view);
}

}  // namespace ql
