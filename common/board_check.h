// The report of --check: a run's own checks, made on the whole board without
// changing it, each problem on a line of its own rather than a stop at the
// first.
//
// A tool's run takes a CheckReport when it only checks. Each check it makes
// hands its Stop to Found(): in a real run that is the stop itself; in a
// check the problem is reported and the walk goes on. The system's own texts
// go to a console that discards them, so that standard output carries the
// report alone, in plain lines that end as the host's lines do (CR LF on
// Windows):
//
//   problem: USERS.OLD already exists: ...
//   note: QLUSER.TMP, left by an earlier run, is removed by the run
//   A run would convert 3 users, keeping the old file as USERS.OLD.
//   ...
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/env.h"
#include "common/failure.h"

namespace ql {

class CheckReport {
 public:
  CheckReport(std::string tool, ConsoleSink& out) : tool_(std::move(tool)), out_(out) {}

  // Something that stops a real run. A problem that two checks meet (a
  // file that cannot be opened, say) is listed once.
  void Problem(std::string_view text);
  // Something a real run deals with itself, or that the operator should know.
  void Note(std::string_view text) { Line("note: ", text); }
  int problems() const { return problems_; }

  // The last lines: what a run would do (`would_do`, a sentence), or that it
  // would not start. Returns the exit status: 0 when a run would go through.
  int Finish(std::string_view would_do);

  // Where the system's own texts go while the run only checks.
  ConsoleSink& discarded() { return discarded_; }

 private:
  class DiscardingSink final : public ConsoleSink {
   public:
    Status Write(std::string_view) override { return Status(); }
  };

  void Line(std::string_view kind, std::string_view text);

  std::string tool_;
  ConsoleSink& out_;
  DiscardingSink discarded_;
  int problems_ = 0;
  std::set<std::string, std::less<>> listed_;  // the problems, each listed once
  bool write_failed_ = false;
};

// Says in one note whether `new_file` ("the new USERS.DAT"), made in place of
// the old file `from`, will keep its owner and mode, and why not where it
// will not: the run goes on there, so it is no problem. Where the Env cannot
// look, the run's copy of them would fail too, and that is a problem.
void ReportOwnerAndMode(Env& env, CheckReport& report, const std::string& from,
                        std::string_view new_file);

// A step of a run that may only be checking: in a real run (`report` null)
// the step's stop; in a check, the stop reported as a problem and the walk
// let go on.
inline Stop Found(CheckReport* report, Stop stop) {
  if (report == nullptr || !stop || stop->kind() == RunEnd::Kind::kBreak) return stop;
  report->Problem(stop->why().detail());
  return std::nullopt;
}

}  // namespace ql
