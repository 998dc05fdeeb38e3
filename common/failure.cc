#include "common/failure.h"

#include <cstdio>

#include "common/keyboard_break.h"

namespace ql {
namespace {

ConsoleSink* operator_sink = nullptr;

}  // namespace

void SetOperatorSink(ConsoleSink* sink) { operator_sink = sink; }

void TellOperator(const std::string& tool, const std::string& text) {
  ConsoleSink& sink = operator_sink != nullptr ? *operator_sink : StandardError();
  // Nowhere is left to report a failing standard error to.
  Status ignored = sink.Write(tool + ": " + text + "\n");
  (void)ignored;
}

std::string RuntimeErrorLine(int code, ErrorPlace place) {
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.", code,
                place.segment, place.offset);
  return line;
}

int FinishRun(Console& console, const RunEnd& end, const std::string& tool,
              const std::string& advice) {
  bool broken = end.kind() == RunEnd::Kind::kBreak ||
                (console.stops_on_break() && BreakRequested());
  if (end.kind() != RunEnd::Kind::kCompleted && end.kind() != RunEnd::Kind::kBreak) {
    TellOperator(tool, end.why().detail());
    if (!advice.empty()) TellOperator(tool, advice);
  }
  if (broken) {
    if (console.stops_on_break()) {
      // The echo is the last thing the run does; a failing console cannot
      // change the exit status any more.
      Status ignored = console.WriteLine("^C");
      (void)ignored;
    }
    return kBreakStop;
  }
  switch (end.kind()) {
    case RunEnd::Kind::kCompleted:
      return 0;
    case RunEnd::Kind::kTestedFailure:
      return 1;
    case RunEnd::Kind::kRuntimeError: {
      Status ignored = console.WriteLine(RuntimeErrorLine(end.why().code(), end.place()));
      (void)ignored;
      return end.why().code();
    }
    case RunEnd::Kind::kBreak:
      break;
  }
  return kBreakStop;
}

}  // namespace ql
