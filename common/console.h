// The console writer: the tools' progress and message lines, each ending in
// CR LF, on standard output; and the sinks for both standard streams, raw
// on every host, in posix_console.cc or windows_console.cc.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/status.h"

namespace ql {

// Where text goes: a standard stream, or a string in tests.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual Status Write(std::string_view text) = 0;
  // Whether an operator reads it as it is written: a terminal, or a console
  // window, and not a file or a pipe.
  virtual bool IsTerminal() const { return false; }
};

// The process's standard output and standard error, written byte for byte:
// no host translates line ends.
ConsoleSink& StandardOutput();
ConsoleSink& StandardError();

inline constexpr std::string_view kLineEnd = "\r\n";

// The line end of the tools' own lines for the operator, which are not the
// system's texts: every line on standard error, and the usage and version
// on standard output. CR LF on Windows, as on standard output, so that a log
// of both reads well there; a bare line feed on POSIX hosts, as their own
// tools end a line.
std::string_view ErrorLineEnd();

// `text`, whose lines each end in a line feed, with the host's line end of
// the operator's lines (ErrorLineEnd) in place of each.
std::string WithOperatorLineEnds(std::string_view text);

// What a console write came to: the text written, the text written and a
// keyboard break pending on a console that stops on breaks, or a failure.
// A break is no error of the system: it carries no DOS error number.
class [[nodiscard]] Written {
 public:
  Written() = default;
  static Written Break() { return Written(true, Status()); }
  static Written Failed(Status why) { return Written(false, std::move(why)); }

  bool ok() const { return !broken_ && failure_.ok(); }
  bool broken() const { return broken_; }
  const Status& failure() const { return failure_; }
  // Says, where a failure is deliberately let go, that it is.
  void IgnoreError() const {}

 private:
  Written(bool broken, Status failure) : broken_(broken), failure_(std::move(failure)) {}

  bool broken_ = false;
  Status failure_;
};

class Console {
 public:
  enum class OnBreak { kIgnore, kStop };

  // With OnBreak::kStop every write ends by looking for a pending keyboard
  // break and, when there is one, says so, so the run stops right after the
  // text that was being written.
  Console(ConsoleSink& sink, OnBreak on_break) : sink_(sink), on_break_(on_break) {}

  Written Write(std::string_view text);
  Written WriteLine(std::string_view text);
  bool stops_on_break() const { return on_break_ == OnBreak::kStop; }
  // Whether the last text written ended no line ("Processing Completed ").
  bool line_open() const { return line_open_; }

 private:
  ConsoleSink& sink_;
  OnBreak on_break_;
  bool line_open_ = false;
};

}  // namespace ql
