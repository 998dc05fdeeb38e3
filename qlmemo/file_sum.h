// The checksum of a whole file, to tell whether it still holds every byte it
// held: an edit in place within the same tick of the file system's clock
// leaves the size and the times as they were, so only the bytes can tell.
#pragma once

#include <cstdint>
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

// Reads the file `name` from its start to its end, in large blocks, so that
// the cost is that of reading it once from the page cache.
Status SumWholeFile(Env& env, const std::string& name, FileSum* sum);

}  // namespace ql::memo
