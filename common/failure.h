// The stop-and-report routine: how a run ends, what it prints and the exit
// status it leaves.
//
//   completed        nothing more is printed; exit status 0
//   tested failure   the step has printed its own message; exit status 1
//   run-time error   "Runtime error NNN at SSSS:OOOO." on the console; exit
//                    status NNN
//   keyboard break   "^C" on a console that stops on breaks; exit status 255
//
// Every failure also writes one line to standard error naming the file, the
// record and what is wrong; standard output carries only the board's texts.
#pragma once

#include <cstdint>
#include <string>

#include "common/console.h"
#include "common/status.h"

namespace ql {

// The step a run-time error comes from, shown as two groups of four
// upper-case hexadecimal digits.
struct ErrorPlace {
  uint16_t segment;
  uint16_t offset;
};

class RunEnd {
 public:
  enum class Kind { kCompleted, kTestedFailure, kRuntimeError, kBreak };

  static RunEnd Completed() { return RunEnd(Kind::kCompleted, Status(), {0, 0}); }
  static RunEnd TestedFailure(Status why) {
    return RunEnd(Kind::kTestedFailure, std::move(why), {0, 0});
  }
  static RunEnd RuntimeError(Status why, ErrorPlace place) {
    return RunEnd(Kind::kRuntimeError, std::move(why), place);
  }
  static RunEnd Break() { return RunEnd(Kind::kBreak, Status(), {0, 0}); }

  Kind kind() const { return kind_; }
  const Status& why() const { return why_; }
  ErrorPlace place() const { return place_; }

 private:
  RunEnd(Kind kind, Status why, ErrorPlace place)
      : kind_(kind), why_(std::move(why)), place_(place) {}

  Kind kind_;
  Status why_;
  ErrorPlace place_;
};

// Where the standard-error lines go: standard error, unless a test that
// runs a tool in its own process wants them elsewhere (nullptr restores it).
void SetOperatorSink(ConsoleSink* sink);
// Writes "tool: text" as one standard-error line.
void TellOperator(const std::string& tool, const std::string& text);

// "Runtime error 005 at 0001:0020." without the line end.
std::string RuntimeErrorLine(int code, ErrorPlace place);

// Prints what `end` calls for and returns the exit status. A keyboard break
// noted on a console that stops on breaks wins over every other ending: it
// echoes "^C" and the run ends with 255, without the run-time error line.
// `tool` prefixes the standard-error line; `advice`, when not empty, follows
// it on a line of its own.
int FinishRun(Console& console, const RunEnd& end, const std::string& tool,
              const std::string& advice = "");

}  // namespace ql
