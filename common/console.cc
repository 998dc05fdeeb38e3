#include "common/console.h"

#include "common/keyboard_break.h"

namespace ql {

Status Console::Write(std::string_view text) {
  QL_RETURN_IF_ERROR(sink_.Write(text));
  if (on_break_ == OnBreak::kStop && BreakRequested()) {
    return Status::Error(kBreakStop, "stopped by a keyboard break");
  }
  return Status();
}

Status Console::WriteLine(std::string_view text) {
  std::string line(text);
  line += kLineEnd;
  return Write(line);
}

}  // namespace ql
