// A standard output that stops taking text, as a full disk behind a
// redirection or a closed pipe does.
#pragma once

#include <string_view>

#include "common/console.h"
#include "common/dos_error.h"

namespace ql::testing {

class FailingSink final : public ConsoleSink {
 public:
  // Writes from the `fail_from`-th on, counted from 1, fail.
  explicit FailingSink(int fail_from = 1) : fail_from_(fail_from) {}

  int writes() const { return writes_; }

  Status Write(std::string_view) override {
    if (++writes_ < fail_from_) return Status();
    return Status::Error(dos::kDiskWriteError, "standard output: disk full");
  }

 private:
  int writes_ = 0;
  int fail_from_;
};

}  // namespace ql::testing
