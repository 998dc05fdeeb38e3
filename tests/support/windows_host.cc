// What the tests need of a Windows host.
#include <windows.h>

#include <stdexcept>

#include "common/dos_names.h"
#include "tests/support/host.h"
#include "tests/support/tool_run.h"

namespace ql::testing {
namespace fs = std::filesystem;
namespace {

// Exit codes from here up are the exception codes of a process that
// crashed (an access violation is 0xC0000005).
constexpr DWORD kFirstExceptionCode = 0xC0000000;

constexpr int kStartAttempts = 5;
constexpr DWORD kStartRetryMs = 100;

// One argument as the C run time of the child splits its command line.
std::wstring Quoted(const std::wstring& arg) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

HANDLE Inheritable(const fs::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  return h;
}

}  // namespace

ToolResult RunTool(const std::string& exe, const fs::path& dir,
                   const std::vector<std::string>& args) {
  TempDir capture;
  fs::path out_path = capture.path() / "out";
  fs::path err_path = capture.path() / "err";
  ToolResult result;
  {
    Handle in(Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING));
    Handle out(Inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS));
    Handle err(Inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();

    // The path is made absolute here: the tool starts in `dir`.
    std::wstring program = fs::absolute(exe).make_preferred().wstring();
    std::wstring command_line = Quoted(program);
    for (const std::string& a : args)
      command_line += L" " + Quoted(fs::path(a).wstring());
    std::wstring cwd = dir.wstring();
    PROCESS_INFORMATION process = {};
    // Under wine a start now and then fails with an internal error when
    // many processes start at once; a later try succeeds.
    for (int attempt = 1;; ++attempt) {
      if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                         nullptr, cwd.c_str(), &startup, &process)) {
        break;
      }
      DWORD error = GetLastError();
      if (error != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) {
        throw std::runtime_error("cannot start " + exe + ": error " +
                                 std::to_string(error));
      }
      Sleep(kStartRetryMs);
    }
    Handle process_handle(process.hProcess);
    Handle thread_handle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    if (code >= kFirstExceptionCode) {
      result.signal = static_cast<int>(code);
    } else {
      result.exit_status = static_cast<int>(code);
      result.killed = code == kKilledExitCode;
    }
  }
  result.out = ReadWholeFile(out_path);
  result.err = ReadWholeFile(err_path);
  return result;
}

void KillThisProcess() {
  TerminateProcess(GetCurrentProcess(), kKilledExitCode);
  // TerminateProcess does not return for the calling process.
  ExitProcess(kKilledExitCode);
}

fs::path HostPath(const std::string& board_name) {
  std::u16string utf16 = Cp437ToUtf16(board_name);
  return fs::path(std::wstring(utf16.begin(), utf16.end()));
}

std::string BoardName(const fs::path& host_path) {
  std::wstring wide = host_path.generic_wstring();
  return Utf16ToCp437(std::u16string(wide.begin(), wide.end()));
}

}  // namespace ql::testing
