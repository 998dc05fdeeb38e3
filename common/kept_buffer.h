// A buffer whose bytes are not set when it grows, and whose block, once let
// go, is kept for the next buffer instead of going back to the system.
//
// A run opens every directory file several times, and each open and each
// sum of a whole file wants a block of a quarter or a whole megabyte. The
// Windows heap hands a free block that large back to the system, and the
// next one comes as new pages, each faulted in and zeroed at its first
// touch: under wine, on a board of 200 bases, more of the walk's time than
// the reads into them. The few blocks kept here are at most what a run has
// in use at once.
//
// Every byte is read or written into before it is looked at: zeroing a
// buffer at every open would cost as much as a pass over the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ql {

class KeptBuffer {
 public:
  KeptBuffer() = default;
  ~KeptBuffer() { Clear(); }
  KeptBuffer(const KeptBuffer&) = delete;
  KeptBuffer& operator=(const KeptBuffer&) = delete;

  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  // At least `n` bytes, keeping those held.
  void Grow(size_t n);
  // Lets the block go, to be kept for the next buffer.
  void Clear();

  // Blocks smaller than this are left to the heap, which keeps them itself.
  static constexpr size_t kLeastKept = 64 * 1024;
  // Blocks larger than this, which no walk uses, are not kept.
  static constexpr size_t kMostKeptSize = 1 << 20;
  // The blocks kept at one time.
  static constexpr size_t kMostKept = 4;
  // How many are kept now.
  static size_t BlocksKept();

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

}  // namespace ql
