// A console that keeps what is written to it, for tests that run a tool
// in their own process.
#pragma once

#include <string>
#include <string_view>

#include "common/console.h"

namespace ql::testing {

class StringSink final : public ConsoleSink {
 public:
  Status Write(std::string_view text) override {
    text_.append(text);
    return Status();
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace ql::testing
