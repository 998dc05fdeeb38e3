// The console of a Windows host: raw writes to the standard handles, and
// Ctrl-C and Ctrl-Break as the keyboard break.
//
// WriteFile on the handle, not the C run time, whose text mode would turn
// each CR LF into CR CR LF.
#include <windows.h>

#include <algorithm>
#include <string>

#include "common/command_line.h"
#include "common/console.h"
#include "common/dos_error.h"
#include "common/keyboard_break.h"

namespace ql {
namespace {

class HandleSink final : public ConsoleSink {
 public:
  HandleSink(DWORD which, const char* what) : which_(which), what_(what) {}

  Status Write(std::string_view text) override {
    HANDLE handle = GetStdHandle(which_);
    while (!text.empty()) {
      DWORD done = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(text.size(), kMaxWrite));
      if (!WriteFile(handle, text.data(), want, &done, nullptr)) {
        return Status::Error(dos::kDiskWriteError, std::string(what_) +
                                                       ": write: Windows error " +
                                                       std::to_string(GetLastError()));
      }
      // Success that wrote nothing has no error code to give; going on
      // could loop for ever.
      if (done == 0) {
        return Status::Error(dos::kDiskWriteError,
                             std::string(what_) + ": write: nothing was written");
      }
      text.remove_prefix(done);
    }
    return Status();
  }

  // Only a console has a console mode.
  bool IsTerminal() const override {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which_), &mode) != 0;
  }

 private:
  // A console takes writes of limited size; a pipe or a file takes any.
  static constexpr size_t kMaxWrite = 16 * 1024;

  DWORD which_;
  const char* what_;
};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  RequestBreak();
  return TRUE;
}

}  // namespace

ConsoleSink& StandardOutput() {
  static HandleSink sink(STD_OUTPUT_HANDLE, "standard output");
  return sink;
}

std::string_view ErrorLineEnd() { return "\r\n"; }

ConsoleSink& StandardError() {
  static HandleSink sink(STD_ERROR_HANDLE, "standard error");
  return sink;
}

std::span<const std::string_view> HostHelpSpellings() {
  static constexpr std::string_view kSpellings[] = {"/?"};
  return kSpellings;
}

void InstallBreakHandler() { SetConsoleCtrlHandler(OnControl, TRUE); }

}  // namespace ql
