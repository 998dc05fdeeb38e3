// How a run ends, what it prints and the exit status it leaves; the one way
// both tools carry a stop from the step that meets it up to the run.
//
//   completed        nothing more is printed; exit status 0
//   tested failure   the step has printed its own message; exit status 1
//   run-time error   "Runtime error NNN at SSSS:OOOO." on the console; exit
//                    status NNN
//   refused          nothing more is printed; exit status 1: the run did not
//                    start on this board (another run holds it, say)
//   keyboard break   "^C" on a console that stops on breaks; exit status 255
//
// Every failure also writes one line to standard error naming the file, the
// record and what is wrong; standard output carries only the board's texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  enum class Kind { kCompleted, kTestedFailure, kRuntimeError, kRefused, kBreak };

  static RunEnd Completed() { return RunEnd(Kind::kCompleted, Status(), {0, 0}); }
  static RunEnd TestedFailure(Status why) {
    return RunEnd(Kind::kTestedFailure, std::move(why), {0, 0});
  }
  static RunEnd RuntimeError(Status why, ErrorPlace place) {
    return RunEnd(Kind::kRuntimeError, std::move(why), place);
  }
  static RunEnd Refused(Status why) {
    return RunEnd(Kind::kRefused, std::move(why), {0, 0});
  }
  static RunEnd Break() { return RunEnd(Kind::kBreak, Status(), {0, 0}); }

  // A run-time error of a console write: standard output closed or gone,
  // which says nothing of the disk that holds the board.
  static RunEnd ConsoleFailed(Status why, ErrorPlace place) {
    RunEnd end(Kind::kRuntimeError, std::move(why), place);
    end.console_ = true;
    return end;
  }

  Kind kind() const { return kind_; }
  const Status& why() const { return why_; }
  ErrorPlace place() const { return place_; }
  bool console() const { return console_; }

 private:
  RunEnd(Kind kind, Status why, ErrorPlace place)
      : kind_(kind), why_(std::move(why)), place_(place) {}

  Kind kind_;
  Status why_;
  ErrorPlace place_;
  bool console_ = false;
};

// A step either lets the run go on (an empty Stop) or ends it.
using Stop = std::optional<RunEnd>;

// Returns from the enclosing function when `expr` yields a Stop that ends
// the run.
#define QL_RETURN_IF_STOP(expr)    \
  do {                             \
    ::ql::Stop ql_stop_ = (expr);  \
    if (ql_stop_) return ql_stop_; \
  } while (0)

// `failed` with what the run was doing put in front of its own detail.
Status WhileDoing(std::string_view doing, const Status& failed);

// The refusal of a run that stopped on `why` before it changed anything, as
// when a file it must rename or rewrite is in use: the detail says so.
Stop RefusedUnchanged(const Status& why);

// Goes on when `s` is ok; otherwise a run-time error at `place`, its detail
// led by `doing` when that is given.
Stop Check(const Status& s, ErrorPlace place, std::string_view doing = {});

// One step of a run, named once for every operation it makes: the place its
// run-time errors show and, when given, what it is doing, put in front of
// each failure's detail. `doing` must outlive the step.
class Step {
 public:
  constexpr explicit Step(ErrorPlace place, std::string_view doing = {})
      : place_(place), doing_(doing) {}
  // Goes on when `s` is ok; otherwise a run-time error of this step.
  // The walks make one for every record, so the common case stays inline.
  Stop operator()(const Status& s) const {
    if (s.ok()) return std::nullopt;
    return Check(s, place_, doing_);
  }
  ErrorPlace place() const { return place_; }

 private:
  ErrorPlace place_;
  std::string_view doing_;
};

// Returns from the enclosing function when `expr`, a Status, fails: a
// run-time error of `step`.
#define QL_STEP(step, expr) QL_RETURN_IF_STOP((step)(expr))

// The outcome of a console write: a noted keyboard break ends the run as a
// break, any other failure as a run-time error at `place`.
Stop CheckWritten(const Written& written, ErrorPlace place);

// The operator's lines on standard error, each "tool: text".
class OperatorLog {
 public:
  OperatorLog(std::string tool, ConsoleSink& sink)
      : tool_(std::move(tool)), sink_(sink) {}
  // Standard error is the last place left to report to: a line that
  // cannot be written there is lost, and the run's exit status still tells.
  void Tell(std::string_view text);
  // Whether an operator reads the lines as they come (a terminal).
  bool read_as_written() const { return sink_.IsTerminal(); }

 private:
  std::string tool_;
  ConsoleSink& sink_;
};

// Whether `end` is a write that the disk had no room for: the operator must
// free space before the next run can get further. A failed console write
// is not one, whatever its error number.
bool DiskFull(const Stop& end);

// The exit status of a run stopped by a keyboard break.
inline constexpr int kBreakExitStatus = 255;

// Prints what `end` calls for (an empty Stop is a completed run) and returns
// the exit status. A keyboard break noted on a console that stops on breaks
// wins over every other ending: it echoes "^C" and the run ends with 255,
// without the run-time error line. `advice`, when not empty, follows the
// failure's standard-error line on a line of its own.
int FinishRun(Console& console, const Stop& end, OperatorLog& log,
              std::string_view advice = {});

}  // namespace ql
