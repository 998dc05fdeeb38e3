// Helpers for the tests that stop or fail a tool at each of its file
// operations in turn.
#pragma once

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

inline int CountOperations(const std::string& faulty, const Tree& board) {
  return static_cast<int>(Operations(faulty, board).size());
}

}  // namespace ql::testing
