// What the tests need of a POSIX host.
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/host.h"
#include "tests/support/tool_run.h"

namespace ql::testing {
namespace fs = std::filesystem;

namespace {

// The program and arguments that start a tool of this build, before the
// tool's own path and arguments: none where the host runs it itself. A
// cross build runs its tests under an emulator (qemu-user), which the host
// does not know to start for a program of another machine, so the tests
// start the tools through it too. tests/CMakeLists.txt sets the words,
// separated by spaces.
std::vector<std::string> Emulator() {
  std::vector<std::string> words;
#ifdef QL_TOOL_EMULATOR
  std::string line = QL_TOOL_EMULATOR;
  for (size_t at = 0; at < line.size();) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
#endif
  return words;
}

}  // namespace

struct RunningTool::Process {
  pid_t pid = -1;
};

RunningTool::RunningTool(const std::string& exe, const fs::path& dir,
                         const std::vector<std::string>& args, const ToolOptions& options)
    : capture_(std::make_unique<TempDir>()), process_(std::make_unique<Process>()) {
  fs::path out_path = capture_->path() / "out";
  fs::path err_path = capture_->path() / "err";
  // Split once, before the fork.
  const std::vector<std::string> emulator = Emulator();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (options.closed_input_and_error) {
      ::close(0);
      ::close(2);
    }
    if (int pipe_ends[2]; options.output_to_a_closed_pipe) {
      if (::pipe(pipe_ends) != 0 || ::dup2(pipe_ends[1], 1) < 0) ::_exit(126);
      ::close(pipe_ends[0]);
      ::close(pipe_ends[1]);
    }
    for (const auto& [name, value] : options.environment)
      ::setenv(name.c_str(), value.c_str(), 1);
    if (options.user >= 0) {
      auto user = static_cast<uid_t>(options.user);
      auto group = static_cast<gid_t>(options.group >= 0 ? options.group : options.user);
      if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)
        ::_exit(125);
    }
    std::vector<char*> argv;
    for (const std::string& word : emulator)
      argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  process_->pid = pid;
}

RunningTool::~RunningTool() {
  if (process_->pid > 0) {
    ::kill(process_->pid, SIGKILL);
    int status = 0;
    ::waitpid(process_->pid, &status, 0);
  }
}

namespace {

void Ended(int status, ToolResult* result) {
  if (WIFEXITED(status)) result->exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result->signal = WTERMSIG(status);
  result->killed = result->signal == SIGKILL;
}

}  // namespace

bool RunningTool::WaitUntilStopped() {
  int status = 0;
  while (::waitpid(process_->pid, &status, WUNTRACED) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (WIFSTOPPED(status)) return true;
  process_->pid = -1;
  Ended(status, &result_);
  Collect();
  return false;
}

void RunningTool::Continue() { ::kill(process_->pid, SIGCONT); }

void RunningTool::Signal(int signal) { ::kill(process_->pid, signal); }

ToolResult RunningTool::Wait() {
  if (process_->pid > 0) {
    int status = 0;
    while (::waitpid(process_->pid, &status, 0) < 0) {
      if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    process_->pid = -1;
    Ended(status, &result_);
    Collect();
  }
  return result_;
}

void KillThisProcess() {
  std::raise(SIGKILL);
  std::_Exit(static_cast<int>(kKilledExitCode));
}

void BreakThisProcess() {
  // Through the tool's own handler, as the operator's Ctrl-C comes.
  std::raise(SIGINT);
}

void PauseThisProcess() { std::raise(SIGSTOP); }

bool UnderEmulator() { return !Emulator().empty(); }

bool NamesMatchWithoutCase() { return false; }

fs::path HostPath(const std::string& board_name) { return fs::path(board_name); }

std::string BoardName(const fs::path& host_path) { return host_path.generic_string(); }

std::vector<fs::path> OtherSpellings(const fs::path& dir, const fs::path& scratch) {
  fs::create_directory_symlink(dir, scratch / "board");
  fs::create_directory_symlink(dir.parent_path(), scratch / "parent");
  return {scratch / "board", scratch / "parent" / dir.filename(), dir / "."};
}

BindMount::BindMount(const fs::path& dir, const fs::path& at, bool read_only) : at_(at) {
  mounted_ = ::mount(dir.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
  // A bind mount is made read-only by a remount of its own.
  if (mounted_ && read_only &&
      ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
          0) {
    ::umount2(at.c_str(), MNT_DETACH);
    mounted_ = false;
  }
}

BindMount::~BindMount() {
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

bool ShortenUnderAView(const fs::path& path, uint64_t size) {
  fs::resize_file(path, size);
  return true;
}

}  // namespace ql::testing
