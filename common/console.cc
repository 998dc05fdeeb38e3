#include "common/console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "common/dos_error.h"
#include "common/keyboard_break.h"

namespace ql {
namespace {

class StreamSink final : public ConsoleSink {
 public:
  StreamSink(int fd, const char* name) : fd_(fd), name_(name) {
    // A closed pipe must be a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
  }

  Status Write(std::string_view text) override {
    while (!text.empty()) {
      ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        return Status::Error(dos::kDiskWriteError,
                             std::string(name_) + ": write: " + std::strerror(errno));
      }
      text.remove_prefix(static_cast<size_t>(n));
    }
    return Status();
  }

 private:
  int fd_;
  const char* name_;
};

}  // namespace

ConsoleSink& StandardOutput() {
  static StreamSink sink(STDOUT_FILENO, "standard output");
  return sink;
}

ConsoleSink& StandardError() {
  static StreamSink sink(STDERR_FILENO, "standard error");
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
