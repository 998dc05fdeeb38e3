// What the tests need of a Windows host.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <map>
#include <stdexcept>
#include <utility>

#include "common/dos_names.h"
#include "common/keyboard_break.h"
#include "tests/support/host.h"
#include "tests/support/tool_run.h"

namespace ql::testing {
namespace fs = std::filesystem;
namespace {

// Exit codes from here up are the exception codes of a process that
// crashed (an access violation is 0xC0000005).
constexpr DWORD kFirstExceptionCode = 0xC0000000;

// Tries at starting a tool, for up to ten seconds: on a loaded machine
// wine may refuse starts for longer than a moment (see RunningTool).
constexpr int kStartAttempts = 50;
constexpr DWORD kStartRetryMs = 200;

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
  Handle& operator=(Handle&& other) noexcept {
    std::swap(h_, other.h_);
    return *this;
  }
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

// The events through which a paused tool and its test meet, named by the
// tool's process id.
std::wstring EventName(const wchar_t* what, DWORD pid) {
  return L"Local\\qltest-" + std::wstring(what) + L"-" + std::to_wstring(pid);
}

HANDLE Event(const wchar_t* what, DWORD pid) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, EventName(what, pid).c_str());
  if (event == nullptr) throw std::runtime_error("cannot create an event");
  return event;
}

// The test's own environment with `changes` made, as CreateProcessW takes
// it: "NAME=value" strings in order of their names, each ended by a zero.
std::wstring EnvironmentBlock(const Environment& changes) {
  std::map<std::wstring, std::wstring> vars;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* p = strings; *p != L'\0'; p += wcslen(p) + 1) {
    std::wstring var(p);
    size_t eq = var.find(L'=', 1);  // "=C:=C:\\..." names begin with "="
    if (eq != std::wstring::npos) vars[var.substr(0, eq)] = var.substr(eq + 1);
  }
  FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : changes) {
    vars[fs::path(name).wstring()] = fs::path(value).wstring();
  }
  std::wstring block;
  for (const auto& [name, value] : vars) block += name + L"=" + value + L'\0';
  return block + L'\0';
}

}  // namespace

struct RunningTool::Process {
  Handle process{nullptr};
  Handle paused{nullptr};
  Handle go_on{nullptr};
  bool running = false;
};

RunningTool::RunningTool(const std::string& exe, const fs::path& dir,
                         const std::vector<std::string>& args, const ToolOptions& options)
    : capture_(std::make_unique<TempDir>()), process_(std::make_unique<Process>()) {
  if (options.user >= 0)
    throw std::runtime_error("Windows runs a tool as the test's user");
  Handle in(Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING));
  Handle out(Inheritable(capture_->path() / "out", GENERIC_WRITE, CREATE_ALWAYS));
  Handle err(Inheritable(capture_->path() / "err", GENERIC_WRITE, CREATE_ALWAYS));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.get();
  startup.hStdOutput = out.get();
  startup.hStdError = err.get();

  // The path is made absolute here: the tool starts in `dir`.
  std::wstring program = fs::absolute(exe).make_preferred().wstring();
  std::wstring command_line = Quoted(program);
  for (const std::string& a : args) command_line += L" " + Quoted(fs::path(a).wstring());
  std::wstring cwd = dir.wstring();
  std::wstring environment = EnvironmentBlock(options.environment);
  PROCESS_INFORMATION started = {};
  // Under wine a start now and then fails with an internal error when
  // many processes start at once; a later try succeeds.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, environment.data(), cwd.c_str(),
                       &startup, &started)) {
      break;
    }
    DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) {
      throw std::runtime_error("cannot start " + exe + ": error " +
                               std::to_string(error));
    }
    Sleep(kStartRetryMs);
  }
  CloseHandle(started.hThread);
  process_->process = Handle(started.hProcess);
  process_->paused = Handle(Event(L"paused", started.dwProcessId));
  process_->go_on = Handle(Event(L"continue", started.dwProcessId));
  process_->running = true;
}

RunningTool::~RunningTool() {
  if (process_->running) {
    TerminateProcess(process_->process.get(), kKilledExitCode);
    WaitForSingleObject(process_->process.get(), INFINITE);
  }
}

bool RunningTool::WaitUntilStopped() {
  HANDLE either[] = {process_->paused.get(), process_->process.get()};
  if (WaitForMultipleObjects(2, either, FALSE, INFINITE) == WAIT_OBJECT_0) return true;
  Wait();
  return false;
}

void RunningTool::Continue() {
  ResetEvent(process_->paused.get());
  SetEvent(process_->go_on.get());
}

ToolResult RunningTool::Wait() {
  if (!process_->running) return result_;
  WaitForSingleObject(process_->process.get(), INFINITE);
  process_->running = false;
  DWORD code = 0;
  GetExitCodeProcess(process_->process.get(), &code);
  if (code >= kFirstExceptionCode) {
    result_.signal = static_cast<int>(code);
  } else {
    result_.exit_status = static_cast<int>(code);
    result_.killed = code == kKilledExitCode;
  }
  Collect();
  return result_;
}

void KillThisProcess() {
  TerminateProcess(GetCurrentProcess(), kKilledExitCode);
  // TerminateProcess does not return for the calling process.
  ExitProcess(kKilledExitCode);
}

void BreakThisProcess() { RequestBreak(); }

void PauseThisProcess() {
  DWORD pid = GetCurrentProcessId();
  Handle paused(Event(L"paused", pid));
  Handle go_on(Event(L"continue", pid));
  SetEvent(paused.get());
  WaitForSingleObject(go_on.get(), INFINITE);
  ResetEvent(go_on.get());
}

bool UnderEmulator() { return false; }

bool NamesMatchWithoutCase() { return true; }

fs::path HostPath(const std::string& board_name) {
  std::u16string utf16 = Cp437ToUtf16(board_name);
  return fs::path(std::wstring(utf16.begin(), utf16.end()));
}

std::string BoardName(const fs::path& host_path) {
  std::wstring wide = host_path.generic_wstring();
  return Utf16ToCp437(std::u16string(wide.begin(), wide.end()));
}

std::vector<fs::path> OtherSpellings(const fs::path& dir, const fs::path& /*scratch*/) {
  std::wstring full = fs::absolute(dir).wstring();
  std::wstring upper = full, lower = full;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
  std::vector<fs::path> spellings = {upper, lower};
  wchar_t short_name[MAX_PATH];
  DWORD n = GetShortPathNameW(full.c_str(), short_name, MAX_PATH);
  if (n > 0 && n < MAX_PATH && std::wstring(short_name, n) != full) {
    spellings.emplace_back(std::wstring(short_name, n));
  }
  if (const char* drive = std::getenv("QL_TEST_DRIVE"); drive != nullptr && *drive) {
    fs::path temp = fs::temp_directory_path();
    fs::path mapped = fs::path(drive) / "\\" / fs::relative(dir, temp);
    if (fs::exists(mapped)) spellings.push_back(mapped);
  }
  return spellings;
}

bool ShortenUnderAView(const fs::path& path, uint64_t size) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr ||
      kernel32 == nullptr) {
    return false;
  }
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  auto unix_file_name = reinterpret_cast<UnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
  if (unix_file_name == nullptr) return false;
  char* unix_name = unix_file_name(fs::absolute(path).c_str());
  if (unix_name == nullptr) return false;
  std::wstring name =
      fs::path(std::u8string(reinterpret_cast<const char8_t*>(unix_name))).wstring();
  HeapFree(GetProcessHeap(), 0, unix_name);
  // Wine starts a Linux program as it would a Windows one.
  std::wstring command =
      L"/usr/bin/truncate -s " + std::to_wstring(size) + L" " + Quoted(name);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &started)) {
    return false;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  // Wine does not wait for a Linux program, nor tell its exit code: the
  // file's size tells when it is done.
  for (int wait = 0; wait < 100; ++wait) {
    if (fs::file_size(path) == size) return true;
    Sleep(50);
  }
  return false;
}

}  // namespace ql::testing
