// The checksum of a whole file, to tell whether it still holds every byte it
// held: an edit in place within the same tick of the file system's clock
// leaves the size and the times as they were, so only the bytes can tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/checksum.h"
#include "common/env.h"
#include "common/status.h"

namespace ql::memo {

struct FileSum {
  uint64_t bytes = 0;
  Checksum sum;
  bool operator==(const FileSum& other) const {
    return bytes == other.bytes && sum == other.sum;
  }
};

// The sum that SumWholeFile takes of a file, taken of its bytes in file
// order as a walk reads or writes them, so that a file need not be read
// whole once more for it.
class RunningFileSum {
 public:
  void Add(const uint8_t* data, size_t n) {
    // Records of a few hundred bytes are gathered into a block first: the
    // checksum runs fastest over long runs of bytes.
    if (n < sizeof held_ - held_bytes_) {
      std::memcpy(held_ + held_bytes_, data, n);
      held_bytes_ += n;
      sum_.bytes += n;
      return;
    }
    AddFillingBlocks(data, n);
  }
  // The sum of every byte added.
  FileSum Finish() const;

 private:
  void AddFillingBlocks(const uint8_t* data, size_t n);

  FileSum sum_;
  // Bytes not yet summed: every Add to `sum_` but the last is of the whole
  // block, a whole number of the checksum's steps.
  uint8_t held_[4096];
  size_t held_bytes_ = 0;
  static_assert(sizeof held_ % Checksum::kStep == 0);
};

// Reads the open `file` from its start to its end, as SumWholeFile does.
Status SumFile(File& file, FileSum* sum);

// Reads the file `name` from its start to its end, in large blocks, so that
// the cost is that of reading it once from the page cache.
Status SumWholeFile(Env& env, const std::string& name, FileSum* sum);

}  // namespace ql::memo
