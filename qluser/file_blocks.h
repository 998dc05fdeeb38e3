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

  // Hands the `n` bytes at `offset` to `take(state, data, k)`, in pieces in
  // file order, and sets `*got` to how many it handed: less than `n` only at
  // the end of the file. From the view they come straight from its memory,
  // copying nothing. Bytes past the end of the view, and every byte once the
  // view has failed, are read into `buf` (`n` bytes) first, the file then
  // saying what went wrong. `take` runs where a page of the view can fail
  // under it: it must only work on `*state`, allocating and locking nothing.
  // Should the view fail, `*state` is put back as it was and the bytes are
  // read.
  template <typename State, typename Take>
  Status Pass(uint64_t offset, size_t n, uint8_t* buf, State* state, Take take,
              size_t* got);

 private:
  File& file_;
  FileView* view_;
};

template <typename State, typename Take>
Status FileBlocks::Pass(uint64_t offset, size_t n, uint8_t* buf, State* state, Take take,
                        size_t* got) {
  *got = 0;
  if (view_ != nullptr && offset <= view_->size() && n <= view_->size() - offset) {
    const State before = *state;
    struct Context {
      State* state;
      Take* take;
    } context{state, &take};
    const ScanSink sink{[](void* c, const uint8_t* data, size_t k) {
                          auto* passing = static_cast<Context*>(c);
                          (*passing->take)(passing->state, data, k);
                        },
                        &context};
    if (view_->Scan(offset, n, sink).ok()) {
      *got = n;
      return Status();
    }
    *state = before;
    // A shortened file or a failed disk: the reads tell which.
    view_ = nullptr;
  }
  QL_TRY(file_.Read(offset, buf, n, got));
  if (*got > 0) take(state, static_cast<const uint8_t*>(buf), *got);
  return Status();
}

}  // namespace ql::user
