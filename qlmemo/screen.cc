/*
 * Sends qlmemo's console text through one place, so a failed write stops the run as a console
 * failure.
 */
#include "qlmemo/screen.h"

#include "qlmemo/places.h"

namespace ql::memo {

std::string Cat(std::string_view a, std::string_view b) {
  std::string text(a);
  text += b;
  return text;
}

Stop Screen::Say(std::string_view line) {
  return CheckWritten(console_.WriteLine(line), place::kConsole);
}

Stop Screen::SayCompleted() {
  return CheckWritten(console_.Write(kCompleted), place::kConsole);
}

// A stop while writing a line is returned at once, and `why` is then not reported.
Stop Screen::Report(std::initializer_list<std::string_view> lines, const Status& why) {
  for (std::string_view line : lines) QL_TRY(Say(line));
  return Outcome::TestedFailure(why);
}

Stop Screen::OpenExisting(RecordFile& file) {
  Status opened = file.Open();
  if (!opened.ok()) return Report({kNotDataDirectory}, opened);
  return {};
}

}  // namespace ql::memo
