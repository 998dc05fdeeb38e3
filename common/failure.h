// A run's outcome: how it ends, what it prints and the exit status it
// leaves; the one way both tools carry a stop from the step that meets it
// up to the run. The smallest set of names for it:
//
//   Status        the outcome of one file or console operation (status.h)
//   Outcome       how a run ends, one of the kinds below
//   Stop          what a step yields: nothing, or the Outcome that ends the run
//   ErrorPlace    the place a run-time error shows
//   FailurePlace  an ErrorPlace and what the step was doing: a failed Status
//                 made a run-time error there
//   Gate          where a refusal goes: a run stops, a check reports it and
//                 goes on (board_check.h)
//   QL_TRY        the one macro: returns a failed Status or a Stop that ends
//                 the run
//
// The kinds of Outcome:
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

// How a run ends.
class Outcome {
 public:
  enum class Kind { kCompleted, kTestedFailure, kRuntimeError, kRefused, kBreak };

  static Outcome Completed() { return Outcome(Kind::kCompleted, Status(), {0, 0}); }
  static Outcome TestedFailure(Status why) {
    return Outcome(Kind::kTestedFailure, std::move(why), {0, 0});
  }
  static Outcome RuntimeError(Status why, ErrorPlace place) {
    return Outcome(Kind::kRuntimeError, std::move(why), place);
  }
  static Outcome Refused(Status why) {
    return Outcome(Kind::kRefused, std::move(why), {0, 0});
  }
  static Outcome Break() { return Outcome(Kind::kBreak, Status(), {0, 0}); }

  // A run-time error of a console write: standard output closed or gone,
  // which says nothing of the disk that holds the board.
  static Outcome ConsoleFailed(Status why, ErrorPlace place) {
    Outcome end(Kind::kRuntimeError, std::move(why), place);
    end.console_ = true;
    return end;
  }

  Kind kind() const { return kind_; }
  const Status& why() const { return why_; }
  ErrorPlace place() const { return place_; }
  bool console() const { return console_; }

 private:
  Outcome(Kind kind, Status why, ErrorPlace place)
      : kind_(kind), why_(std::move(why)), place_(place) {}

  Kind kind_;
  Status why_;
  ErrorPlace place_;
  bool console_ = false;
};

// What a step of a run yields: nothing while the run goes on, or the
// outcome that ends it.
using Stop = std::optional<Outcome>;

inline bool Ends(const Stop& stop) { return stop.has_value(); }

// `failed` with what the run was doing put in front of its own detail.
Status WhileDoing(std::string_view doing, const Status& failed);

// The refusal of a run that stopped on `why` before it changed anything, as
// when a file it must rename or rewrite is in use: the detail says so.
Stop RefusedUnchanged(const Status& why);

// Goes on when `s` is ok; otherwise a run-time error at `place`, its detail
// led by `doing` when that is given.
Stop Check(const Status& s, ErrorPlace place, std::string_view doing = {});

// Where in a run a failure is met, named once for every operation of a
// step: the place its run-time errors show and, when given, what the step
// is doing, put in front of each failure's detail. `doing` must outlive it.
class FailurePlace {
 public:
  constexpr explicit FailurePlace(ErrorPlace place, std::string_view doing = {})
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
