// Helpers for the tests that stop or fail a tool at each of its file
// operations in turn.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace ql::testing {

// The file operations a clean run of the fault build `faulty` makes on
// `board`, in order: "open fbases.dat", "rename USERS.DAT USERS.OLD", ...
inline std::vector<std::string> Operations(const std::string& faulty, const Tree& board) {
  TempDir dir;
  WriteTree(dir.path(), board);
  ToolResult r = RunTool(faulty, dir.path(), {"count"});
  std::vector<std::string> ops;
  std::istringstream lines(r.err);
  const std::string mark = "fault-op ";
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, mark.size(), mark) != 0) continue;
    ops.push_back(line.substr(line.find(": ") + 2));
  }
  return ops;
}

// The number, counted from 1, of the first operation in `log` that is
// `what`; -1 when there is none.
inline int OperationNamed(const std::vector<std::string>& log, const std::string& what) {
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] == what) return static_cast<int>(i + 1);
  }
  return -1;
}

// The failures the sweeps inject at each operation: access denied, a full
// disk and a read fault, each once ("fail"), and a disk that stays full
// from there on ("fail-from"), so that the undo and the tidying fail too.
struct InjectedFailure {
  const char* mode;
  int code;
};
inline constexpr InjectedFailure kInjectedFailures[] = {
    {"fail", 5}, {"fail", 101}, {"fail", 161}, {"fail-from", 101}};

// A tool, and what it prints on standard output when it refuses to start.
struct Refusal {
  const char* tool;
  std::string out;
};

// Runs each tool in `dir` while another run holds the DATA directory: each
// must refuse, say why, and change nothing.
inline void ExpectRefusedWhileHeld(const std::filesystem::path& dir,
                                   std::initializer_list<Refusal> refusals) {
  const Tree before = ReadTree(dir);
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.tool);
    ToolResult second = RunTool(refusal.tool, dir);
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_EQ(second.out, refusal.out);
    EXPECT_NE(second.err.find("another run"), std::string::npos) << second.err;
    EXPECT_EQ(TreeDiff(before, ReadTree(dir)), "");
  }
}

inline int CountOperations(const std::string& faulty, const Tree& board) {
  return static_cast<int>(Operations(faulty, board).size());
}

}  // namespace ql::testing
