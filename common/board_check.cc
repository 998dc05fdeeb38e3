#include "common/board_check.h"

namespace ql {

void CheckReport::Line(std::string_view kind, std::string_view text) {
  std::string line(kind);
  line += text;
  line += "\n";
  if (!out_.Write(line).ok()) write_failed_ = true;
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
  if (!out_.Write(text).ok()) write_failed_ = true;
  return problems_ == 0 && !write_failed_ ? 0 : 1;
}

}  // namespace ql
