// Running a tool's executable in a DATA directory of a test's own, and
// comparing whole directories byte for byte.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/upgrade_mark.h"

namespace ql::testing {

// A fresh, empty directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ToolResult {
  int exit_status = -1;  // -1 when the tool died by a signal
  int signal = 0;        // on Windows: the exception code of a crash
  bool killed = false;   // SIGKILL, or KillThisProcess on Windows
  std::string out;
  std::string err;
};

// Variables added to a tool's environment.
using Environment = std::map<std::string, std::string>;

struct ToolOptions {
  Environment environment;
  // The user and group ids to run as, with no supplementary group (POSIX
  // hosts, from root); -1 for the test's own. A tool that another user runs
  // must be where that user can reach it: see tests/support/other_user.h.
  int user = -1;
  int group = -1;  // with `user` set and this not: the same number as `user`
  // Starts the tool with standard input and standard error closed, as some
  // launchers do (POSIX hosts); standard output is still captured.
  bool closed_input_and_error = false;
  // Starts the tool with standard output a pipe whose reader has gone, as
  // `qlmemo | head -0` leaves it (POSIX hosts): every write there fails.
  bool output_to_a_closed_pipe = false;
};

// A tool started with `args` and the working directory `dir`, standard
// input empty, that the test can wait for. A tool still running when this
// is destroyed is killed.
class RunningTool {
 public:
  RunningTool(const std::string& exe, const std::filesystem::path& dir,
              const std::vector<std::string>& args, const ToolOptions& options);
  ~RunningTool();
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  // Waits until the tool pauses itself (PauseThisProcess of host.h); false
  // when it ended instead.
  bool WaitUntilStopped();
  void Continue();
#ifndef _WIN32
  // Sends the tool `signal`; a stopped tool gets it once it is continued.
  void Signal(int signal);
#endif
  // Waits for the end and collects what the tool printed.
  ToolResult Wait();

 private:
  struct Process;  // the host's hold on the running tool, in posix_host.cc
                   // or windows_host.cc
  void Collect();

  std::unique_ptr<TempDir> capture_;
  std::unique_ptr<Process> process_;
  ToolResult result_;
};

// Runs `exe` with `args` and the working directory `dir`, standard input
// empty, and collects what it printed.
ToolResult RunTool(const std::string& exe, const std::filesystem::path& dir,
                   const std::vector<std::string>& args = {},
                   const Environment& environment = {});

// As RunTool, for a plain run of qlmemo or qluser, after the tool's --check
// in the same directory: fails the test unless the check changes no byte
// and exits 0 exactly when the run does. RunTool itself does so for every
// plain run when the variable QL_CHECK_PARITY is set (a test's ctest
// property CHECK_PARITY).
ToolResult RunCheckThenTool(const std::string& exe, const std::filesystem::path& dir,
                            const std::vector<std::string>& args = {},
                            const Environment& environment = {});

// The operator's text `out` (the report of --check) with each line ending in
// a line feed. Expects every line to end as the host's operator lines do: in
// CR LF on Windows, in a line feed alone elsewhere.
std::string OperatorText(const std::string& out);

// The bytes of one file.
std::string ReadWholeFile(const std::filesystem::path& path);

// Every file below `dir`, by its path relative to `dir`, with its bytes.
// Directories appear as their path with a trailing "/" and no bytes. The
// time in a mark of the upgrade (common/upgrade_mark.h), which differs
// from run to run, reads as WithoutMarkTime gives it.
using Tree = std::map<std::string, std::string>;
Tree ReadTree(const std::filesystem::path& dir);
// Every file and directory below `dir` with the time it was last written, so
// that a run can be shown to have written nothing, not even the same bytes.
// On Windows the directories' times are left out: the run lock there is a
// file that comes and goes in the DATA directory.
using Stamps = std::map<std::string, std::filesystem::file_time_type>;
Stamps ReadStamps(const std::filesystem::path& dir);

// `tree` but for the lock file, "qlupgrade.lck", that a killed run leaves
// in the DATA directory: the next run locks it as its own and removes it. A
// lock file that is not empty is kept, to show.
Tree WithoutLeftLock(Tree tree);

// Makes `dir` hold exactly `tree`.
void WriteTree(const std::filesystem::path& dir, const Tree& tree);

// Whether the host's file system can hold `tree` as it is. Windows (wine
// included) takes names that differ only in letter case for one file, so a
// tree with such twins cannot be written there: tests of twins are POSIX
// only.
bool HostCanHold(const Tree& tree);

// `text`, the text of a mark of the upgrade, with its time as "(the time of
// the run)"; a text without a time line as it is.
std::string WithoutMarkTime(std::string text);
// `tree` with the time of every mark of the upgrade in it so.
using Tree = std::map<std::string, std::string>;
Tree WithoutMarkTimes(Tree tree);
// The mark that a run of the tool of `mark` leaves, counting `records`, as
// ReadTree reads it.
std::string MarkAfterRun(const UpgradeMark& mark, const std::string& records);

// A readable account of how two trees differ, empty when they are equal.
std::string TreeDiff(const Tree& expected, const Tree& actual);

}  // namespace ql::testing
