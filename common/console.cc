#include "common/console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "common/dos_error.h"
#include "common/keyboard_break.h"

namespace ql {
namespace {

class StandardOutputSink final : public ConsoleSink {
 public:
  StandardOutputSink() {
    // A closed pipe must be a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
  }

  Status Write(std::string_view text) override {
    while (!text.empty()) {
      ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        return Status::Error(
            dos::kDiskWriteError,
            std::string("standard output: write: ") + std::strerror(errno));
      }
      text.remove_prefix(static_cast<size_t>(n));
    }
    return Status();
  }
};

}  // namespace

ConsoleSink& StandardOutput() {
  static StandardOutputSink sink;
  return sink;
}

Status Console::Write(std::string_view text) {
  QL_RETURN_IF_ERROR(sink_.Write(text));
  if (on_break_ == OnBreak::kStop && BreakRequested()) {
    return Status::Error(kBreakStop, "stopped by a keyboard break");
  }
  return Status();
}

Status Console::WriteLine(std::string_view text) {
  std::string line(text);
  line += kLineEnd;
  return Write(line);
}

}  // namespace ql
