#include "common/failure.h"

#include <cstdio>

#include "common/dos_error.h"
#include "common/keyboard_break.h"

namespace ql {
namespace {

// "Runtime error 005 at 0001:0020." without the line end.
std::string RuntimeErrorLine(int code, ErrorPlace place) {
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.", code,
                place.segment, place.offset);
  return line;
}

}  // namespace

Status WhileDoing(std::string_view doing, const Status& failed) {
  std::string detail(doing);
  detail += ": ";
  detail += failed.detail();
  return Status::Error(failed.code(), std::move(detail));
}

Stop RefusedUnchanged(const Status& why) {
  return RunEnd::Refused(
      Status::Error(why.code(), why.detail() + "; nothing was changed"));
}

Stop Check(const Status& s, ErrorPlace place, std::string_view doing) {
  if (s.ok()) return std::nullopt;
  return RunEnd::RuntimeError(doing.empty() ? s : WhileDoing(doing, s), place);
}

Stop CheckWritten(const Written& written, ErrorPlace place) {
  if (written.broken()) return RunEnd::Break();
  if (!written.failure().ok()) return RunEnd::ConsoleFailed(written.failure(), place);
  return std::nullopt;
}

void OperatorLog::Tell(std::string_view text) {
  std::string line = tool_;
  line += ": ";
  line += text;
  line += ErrorLineEnd();
  sink_.Write(line).IgnoreError();
}

bool DiskFull(const Stop& end) {
  return end && end->kind() != RunEnd::Kind::kCompleted &&
         end->kind() != RunEnd::Kind::kBreak && !end->console() &&
         end->why().code() == dos::kDiskWriteError;
}

int FinishRun(Console& console, const Stop& stop, OperatorLog& log,
              std::string_view advice) {
  const RunEnd end = stop.value_or(RunEnd::Completed());
  bool broken = end.kind() == RunEnd::Kind::kBreak ||
                (console.stops_on_break() && BreakRequested());
  if (end.kind() == RunEnd::Kind::kRefused && console.line_open()) {
    // A refusal after a line that ends none, "Processing Completed " say,
    // must not read as that line's end: it gets a line of its own, and says
    // that the run failed.
    console.WriteLine("").IgnoreError();
    log.Tell("the run failed: " + end.why().detail());
    if (!advice.empty()) log.Tell(advice);
  } else if (end.kind() != RunEnd::Kind::kCompleted &&
             end.kind() != RunEnd::Kind::kBreak) {
    log.Tell(end.why().detail());
    if (!advice.empty()) log.Tell(advice);
  }
  if (broken) {
    // The echo is the last thing the run does; a failing console cannot
    // change the exit status any more.
    if (console.stops_on_break()) console.WriteLine("^C").IgnoreError();
    return kBreakExitStatus;
  }
  switch (end.kind()) {
    case RunEnd::Kind::kCompleted:
      return 0;
    case RunEnd::Kind::kTestedFailure:
    case RunEnd::Kind::kRefused:
      return 1;
    case RunEnd::Kind::kRuntimeError:
      // As with the echo: the exit status carries the error either way.
      console.WriteLine(RuntimeErrorLine(end.why().code(), end.place())).IgnoreError();
      return end.why().code();
    case RunEnd::Kind::kBreak:
      break;
  }
  return kBreakExitStatus;
}

}  // namespace ql
