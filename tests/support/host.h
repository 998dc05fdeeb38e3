// What the tests need of the host: running a tool with its output captured
// (RunTool of tool_run.h), killing the current process outright, and
// spelling the board's names as the host's file system does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ql::testing {

// Windows has no signals: a killed test run ends itself with
// TerminateProcess and this exit code, which no tool ever returns, and
// RunTool reports it as killed.
inline constexpr uint32_t kKilledExitCode = 137;

// Ends the current process at once, as a kill or a power cut would: no
// destructor, no buffer flush, no exit handler runs.
[[noreturn]] void KillThisProcess();

// A keyboard break to the current process. POSIX hosts send it through the
// tool's own SIGINT handler. A Windows console event would arrive later, on
// a thread of its own; the break is noted at once instead, as the handler
// notes it.
void BreakThisProcess();

// Stops the current process until the test that started it (RunningTool)
// lets it go on: SIGSTOP on POSIX hosts, a pair of named events on Windows.
void PauseThisProcess();

// Whether this build's tests run under an emulator (a cross build's under
// qemu-user), which starts every tool they run too. Where it does, what only
// the kernel does may not be shown: qemu-user ends the process at a bus
// error of a mapped page instead of handing it to the program's handler.
bool UnderEmulator();

// Whether the host's file system takes names that differ only in letter
// case for one file.
bool NamesMatchWithoutCase();

// Other ways of reaching folder `dir`, each of which must meet the same
// lock: POSIX hosts reach it through a symbolic link to it and one to its
// parent, made in `scratch`, an empty folder of the caller's; Windows by other letter
// case, the short name and, where QL_TEST_DRIVE names a drive letter that maps the
// temporary folder (as `subst T: %TEMP%` makes; the Windows test script maps one in
// wine's prefix), through that drive.
std::vector<std::filesystem::path> OtherSpellings(const std::filesystem::path& dir,
                                                  const std::filesystem::path& scratch);

#ifndef _WIN32
// Folder `dir` mounted a second time at `at`, an empty folder, for as long
// as this lives: a path to it that no link resolves to the first, and that
// may be read-only. Only where the host lets the tests mount (root, outside
// a confined container).
class BindMount {
 public:
  BindMount(const std::filesystem::path& dir, const std::filesystem::path& at,
            bool read_only = false);
  ~BindMount();
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};
#endif

// Shortens file `path` to `size` bytes while a view of it is mapped, as a
// disk that fails under the mapping takes its pages away. POSIX hosts
// shorten it plainly. Windows refuses to shorten a mapped file; under wine a
// Linux program shortens it behind the system's back. False where it
// cannot be done.
bool ShortenUnderAView(const std::filesystem::path& path, uint64_t size);

// A relative name of the board's code-page bytes as a host path, and back:
// POSIX hosts keep the bytes, Windows spells them in UTF-16 as the tools'
// Env does.
std::filesystem::path HostPath(const std::string& board_name);
std::string BoardName(const std::filesystem::path& host_path);

}  // namespace ql::testing
