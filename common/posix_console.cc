// The console of a POSIX host: raw writes to file descriptors 1 and 2, and
// SIGINT, SIGTERM and SIGHUP as the keyboard break.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "common/command_line.h"
#include "common/console.h"
#include "common/dos_error.h"
#include "common/keyboard_break.h"

namespace ql {
namespace {

class DescriptorSink final : public ConsoleSink {
 public:
  DescriptorSink(int fd, const char* what) : fd_(fd), what_(what) {
    // A closed pipe must be a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
  }

  Status Write(std::string_view text) override {
    while (!text.empty()) {
      ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        return Status::Error(dos::kDiskWriteError,
                             std::string(what_) + ": write: " + std::strerror(errno));
      }
      // No error, and errno says nothing about this write; going on could
      // loop for ever.
      if (n == 0) {
        return Status::Error(dos::kDiskWriteError,
                             std::string(what_) + ": write: nothing was written");
      }
      text.remove_prefix(static_cast<size_t>(n));
    }
    return Status();
  }

  bool IsTerminal() const override { return ::isatty(fd_) == 1; }

 private:
  int fd_;
  const char* what_;
};

void OnBreak(int) { RequestBreak(); }

}  // namespace

ConsoleSink& StandardOutput() {
  static DescriptorSink sink(STDOUT_FILENO, "standard output");
  return sink;
}

std::string_view ErrorLineEnd() { return "\n"; }

ConsoleSink& StandardError() {
  static DescriptorSink sink(STDERR_FILENO, "standard error");
  return sink;
}

std::span<const std::string_view> HostHelpSpellings() { return {}; }

void InstallBreakHandler() {
  struct sigaction action = {};
  action.sa_handler = OnBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A run stopped by `kill`, `timeout`, a service manager or a closed
  // terminal ends as one stopped from the keyboard does: with nothing
  // changed before its commit, and what it made removed.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace ql
