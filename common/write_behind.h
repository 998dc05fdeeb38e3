// A file being made, whose large writes go to the disk on a thread of their
// own while the run goes on building the next ones.
//
// Copying a large write into the system's cache costs about as much as the
// run's own work on it, and on a fast disk (or a RAM disk) it is most of
// what a run of the tools waits for. Behind this file the run's thread only
// copies the bytes into a buffer of a bounded few, and the writer thread
// hands them to the host file in the order they were written.
//
// Every other operation first waits until the writes before it are done,
// so the host file is never used by two threads at once, and a read, the
// size, a sync or a view sees every byte written. A write that fails is
// reported by the next operation on the file, whatever it is; the writes
// after it are dropped, as a run stops at its first failure. As with the
// system's cache, bytes written are only sure to reach the disk at Sync.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "common/env.h"
#include "common/mutex.h"

namespace ql {

class WriteBehindFile final : public File {
 public:
  explicit WriteBehindFile(std::unique_ptr<File> host) : host_(std::move(host)) {}
  ~WriteBehindFile() override;

  Status Read(uint64_t offset, uint8_t* buf, size_t n, size_t* got) override;
  Status Write(uint64_t offset, const uint8_t* buf, size_t n) override;
  Status WriteBuffer(uint64_t offset, std::vector<uint8_t>* bytes, size_t n) override;
  Status Size(uint64_t* bytes) override;
  Status Sync() override;
  void StartWriteback(uint64_t offset, uint64_t n) override;
  Status Close() override;
  Status View(std::unique_ptr<FileView>* view) override;
  bool TapWrites(WriteTap tap) override;

  // Writes smaller than this are made at once: only a stream of large ones
  // gains from the thread.
  static constexpr size_t kLeastBehind = 64 * 1024;
  // The bytes that may wait for the thread at one time.
  static constexpr size_t kMostWaiting = 4 << 20;

 private:
  struct Pending {
    uint64_t offset;
    size_t n;  // the bytes written: the first of `bytes`
    std::vector<uint8_t> bytes;
    bool hint;  // its writeback is to be started once it is written
  };

  // Waits until every write handed to the thread is done; the failure of
  // one of them, once.
  Status Drain();
  // Writes at once, on the calling thread, every earlier write being done.
  Status WriteNow(uint64_t offset, const uint8_t* buf, size_t n);
  // Hands the `n` bytes at `offset` to the thread, copied from `from`, or,
  // with `from` null, in `*bytes` itself, which gets a spare buffer back.
  Status Queue(uint64_t offset, const uint8_t* from, std::vector<uint8_t>* bytes,
               size_t n);
  void Loop();

  std::unique_ptr<File> host_;
  Mutex mu_;
  CondVar work_{&mu_};  // a write is waiting, or the thread is to end
  CondVar done_{&mu_};  // a write is done
  std::deque<Pending> waiting_;
  std::vector<std::vector<uint8_t>> spare_;  // buffers to be used again
  size_t waiting_bytes_ = 0;
  WriteTap tap_{nullptr, nullptr};  // set while no write is waiting
  bool ending_ = false;             // the thread is to end
  Status failed_;                   // the first write that failed, not yet reported
  std::thread thread_;
  bool no_thread_ = false;  // none could be had: every write is made at once
};

}  // namespace ql
