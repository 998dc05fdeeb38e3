// What qlmemo prints on the console: its texts, byte for byte, and the
// failures a step tests itself.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/failure.h"
#include "common/record_file.h"

namespace ql::memo {

inline constexpr std::string_view kBanner =
    "QLMEMO - Upgrades Quorlane to the new 10 line description format.";
inline constexpr std::string_view kNotDataDirectory =
    "Must Run in Quorlane DATA directory";
inline constexpr std::string_view kConverting =
    "Converting old descriptions to FILE_ID.DIZ compatable";
inline constexpr std::string_view kDirectoryNameIs = "Directory Name is ";
inline constexpr std::string_view kCompleted = "Processing Completed ";
inline constexpr std::string_view kPositionError = "Error Getting File Position";
inline constexpr std::string_view kSeekExtendedError = "Error Seeking Extended.dat";
inline constexpr std::string_view kSeekError = "Error Seeking ";
inline constexpr std::string_view kPointerIs = "Pointer = ";
inline constexpr std::string_view kResuming = "Completing an interrupted upgrade";
inline constexpr std::string_view kCannotResume =
    "Cannot complete the interrupted upgrade: ";

std::string Cat(std::string_view a, std::string_view b);

class Screen {
 public:
  // A keyboard break stops the run after the text being written.
  explicit Screen(ConsoleSink& out) : console_(out, Console::OnBreak::kStop) {}

  Stop Say(std::string_view line);
  // "Processing Completed ", which ends no line.
  Stop SayCompleted();
  // A failure the step tests itself: its message lines, then the stop.
  Stop Report(std::initializer_list<std::string_view> lines, const Status& why);
  // Opens one of the board's own files; a board without it is no board.
  Stop OpenExisting(RecordFile& file);

  Console& console() { return console_; }

 private:
  Console console_;
};

}  // namespace ql::memo
