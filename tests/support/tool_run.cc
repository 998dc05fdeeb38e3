#include "tests/support/tool_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace ql::testing {
namespace fs = std::filesystem;
namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "qltest.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

RunningTool::RunningTool(const std::string& exe, const fs::path& dir,
                         const std::vector<std::string>& args, const ToolOptions& options)
    : capture_(std::make_unique<TempDir>()) {
  fs::path out_path = capture_->path() / "out";
  fs::path err_path = capture_->path() / "err";
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const auto& [name, value] : options.environment)
      ::setenv(name.c_str(), value.c_str(), 1);
    if (options.user >= 0) {
      auto id = static_cast<uid_t>(options.user);
      if (::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(125);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
}

RunningTool::~RunningTool() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

bool RunningTool::WaitUntilStopped() {
  int status = 0;
  while (::waitpid(pid_, &status, WUNTRACED) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (WIFSTOPPED(status)) return true;
  Finished(status);
  return false;
}

void RunningTool::Continue() { ::kill(pid_, SIGCONT); }

ToolResult RunningTool::Wait() {
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    Finished(status);
  }
  return result_;
}

void RunningTool::Finished(int status) {
  pid_ = -1;
  if (WIFEXITED(status)) result_.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  result_.out = ReadFile(capture_->path() / "out");
  result_.err = ReadFile(capture_->path() / "err");
}

ToolResult RunTool(const std::string& exe, const fs::path& dir,
                   const std::vector<std::string>& args, const Environment& environment) {
  return RunningTool(exe, dir, args, {environment, -1}).Wait();
}

Tree ReadTree(const fs::path& dir) {
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(e.path(), dir).generic_string();
    if (e.is_directory()) {
      tree[name + "/"] = "";
    } else {
      tree[name] = ReadFile(e.path());
    }
  }
  return tree;
}

void WriteTree(const fs::path& dir, const Tree& tree) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  for (const auto& [name, bytes] : tree) {
    fs::path path = dir / name;
    if (!name.empty() && name.back() == '/') {
      fs::create_directories(path);
      continue;
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
}

std::string TreeDiff(const Tree& expected, const Tree& actual) {
  std::ostringstream diff;
  for (const auto& [name, bytes] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) {
      diff << "missing: " << name << "\n";
    } else if (it->second != bytes) {
      size_t at = 0;
      while (at < bytes.size() && at < it->second.size() && bytes[at] == it->second[at])
        ++at;
      diff << "differs: " << name << " (" << bytes.size() << " bytes expected, "
           << it->second.size() << " found, first difference at byte " << at << ")\n";
    }
  }
  for (const auto& [name, bytes] : actual) {
    if (!expected.count(name)) diff << "unexpected: " << name << "\n";
  }
  return diff.str();
}

}  // namespace ql::testing
