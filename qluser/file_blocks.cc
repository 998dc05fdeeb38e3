#include "qluser/file_blocks.h"

namespace ql::user {

Status FileBlocks::Read(uint64_t offset, uint8_t* buf, size_t n, size_t* got) {
  *got = 0;
  if (view_ != nullptr && offset <= view_->size() && n <= view_->size() - offset) {
    if (view_->Copy(offset, buf, n).ok()) {
      *got = n;
      return Status();
    }
    // A shortened file or a failed disk: the reads tell which.
    view_ = nullptr;
  }
  return file_.Read(offset, buf, n, got);
}

}  // namespace ql::user
