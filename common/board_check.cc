/*
 * Turns what a check finds into lines for the operator and, at the end, into an exit status. Each
 * line is written as it comes, and only problems with a new text are counted. Finish reads that
 * count, so it belongs after the last Problem. A failed write does not stop the walk; it is
 * remembered and makes the exit status 1.
 */
#include "common/board_check.h"

namespace ql {

void CheckReport::Line(std::string_view kind, std::string_view text) {
  std::string line(kind);
  line += text;
  line += "\n";
  if (!out_.Write(WithOperatorLineEnds(line)).ok()) write_failed_ = true;
}

void CheckReport::Problem(std::string_view text) {
  // The whole text is the key: one trouble told in two wordings counts as two problems.
  if (!listed_.emplace(text).second) return;
  ++problems_;
  Line("problem: ", text);
}

int CheckReport::Finish(std::string_view would_do) {
  std::string text;
  if (problems_ == 0) {
    text += would_do;
  } else {
    text += "A run would not start: ";
    text += std::to_string(problems_);
    text += problems_ == 1 ? " problem" : " problems";
    text += " above; nothing was changed.";
  }
  text +=
      "\nThis check only read the board, which may stay up for it; take the board "
      "down before the real run of ";
  text += tool_;
  text += ".\n";
  if (!out_.Write(WithOperatorLineEnds(text)).ok()) write_failed_ = true;
  // Tested after the write above, so losing even these last lines gives 1.
  return problems_ == 0 && !write_failed_ ? 0 : 1;
}

void ReportOwnerAndMode(Env& env, CheckReport& report, const std::string& from,
                        std::string_view new_file) {
  OwnerOutlook outlook;
  Status looked = env.ForeseeOwnerAndMode(from, &outlook);
  if (!looked.ok()) {
    report.Problem(looked.detail());
    return;
  }
  std::string text(new_file);
  // Tested before keeps_owner, which is consulted only when copied is set.
  if (!outlook.copied) {
    text += ": " + outlook.why_not;
  } else if (outlook.keeps_owner) {
    text += " keeps the owner and mode of " + from + ": " + outlook.owner + ", mode " +
            outlook.mode;
  } else {
    text += " keeps the mode of " + from + " (" + outlook.mode +
            ") but not its owner and group (" + outlook.owner + "): " + outlook.why_not +
            "; the run goes on and says so";
  }
  report.Note(text);
}

}  // namespace ql
