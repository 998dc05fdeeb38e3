/*
 * Sends text to a sink, remembers whether it left a line open, and looks for a pending break only
 * after the sink has taken the text.
 */
#include "common/console.h"

#include "common/keyboard_break.h"

namespace ql {

std::string WithOperatorLineEnds(std::string_view text) {
  std::string lines;
  for (char c : text) {
    if (c == '\n') {
      lines += ErrorLineEnd();
    } else {
      lines += c;
    }
  }
  return lines;
}

Written Console::Write(std::string_view text) {
  if (Status s = sink_.Write(text); !s.ok()) return Written::Failed(std::move(s));
  // Empty text has no last character, so it leaves the flag unchanged.
  if (!text.empty()) line_open_ = text.back() != '\n';
  if (on_break_ == OnBreak::kStop && BreakRequested()) return Written::Break();
  return Written();
}

Written Console::WriteLine(std::string_view text) {
  std::string line(text);
  line += kLineEnd;
  return Write(line);
}

}  // namespace ql
