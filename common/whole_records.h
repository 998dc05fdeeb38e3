// A stream of bytes, handed in pieces of any length, cut into whole records
// of a fixed size: the records that lie whole in a piece are handed on
// where they lie, in one run, and only a record split between two pieces is
// put together first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ql {

template <size_t kSize>
class WholeRecords {
 public:
  // Hands the whole records of the stream so far to `take(records, count)`,
  // in order, each once.
  template <typename Take>
  void Add(const uint8_t* data, size_t n, Take take) {
    if (held_ > 0) {
      const size_t more = std::min(n, kSize - held_);
      std::memcpy(part_ + held_, data, more);
      held_ += more;
      data += more;
      n -= more;
      if (held_ < kSize) return;
      take(static_cast<const uint8_t*>(part_), size_t{1});
      held_ = 0;
    }
    const size_t count = n / kSize;
    if (count > 0) take(data, count);
    std::memcpy(part_, data + count * kSize, n - count * kSize);
    held_ = n - count * kSize;
  }

  // The start of a record not yet whole.
  const uint8_t* held() const { return part_; }
  size_t held_bytes() const { return held_; }

 private:
  uint8_t part_[kSize];
  size_t held_ = 0;
};

}  // namespace ql
