// Reading a user file in large blocks, from a view of it where the Env gives
// one and with reads elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/env.h"
#include "common/status.h"

namespace ql::user {

class FileBlocks {
 public:
  // `file` is open; `view`, when not null, is a view of it. Both outlive
  // this object.
  FileBlocks(File& file, FileView* view) : file_(file), view_(view) {}

  // Reads up to `n` bytes at `offset`; `*got` is less than `n` only at the
  // end of the file. Bytes past the end of the view, and every byte once a
  // copy out of the view has failed, are read from the file, which then says
  // what went wrong.
  Status Read(uint64_t offset, uint8_t* buf, size_t n, size_t* got);

 private:
  File& file_;
  FileView* view_;
};

}  // namespace ql::user
