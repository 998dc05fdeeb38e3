// Running a tool's executable in a DATA directory of a test's own, and
// comparing whole directories byte for byte.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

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
  int signal = 0;
  std::string out;
  std::string err;
};

// Variables added to a tool's environment.
using Environment = std::map<std::string, std::string>;

// Runs `exe` with `args` and the working directory `dir`, standard input
// empty, and collects what it printed.
ToolResult RunTool(const std::string& exe, const std::filesystem::path& dir,
                   const std::vector<std::string>& args = {},
                   const Environment& environment = {});

// Every file below `dir`, by its path relative to `dir`, with its bytes.
// Directories appear as their path with a trailing "/" and no bytes.
using Tree = std::map<std::string, std::string>;
Tree ReadTree(const std::filesystem::path& dir);
// Makes `dir` hold exactly `tree`.
void WriteTree(const std::filesystem::path& dir, const Tree& tree);

// A readable account of how two trees differ, empty when they are equal.
std::string TreeDiff(const Tree& expected, const Tree& actual);

}  // namespace ql::testing
