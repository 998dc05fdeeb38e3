// Helpers for the tests that stop or fail a tool at each of its file
// operations in turn.
#pragma once

#include <string>

#include "tests/support/tool_run.h"

namespace ql::testing {

// The number of file operations a clean run of the fault build `faulty`
// makes on `board`.
inline int CountOperations(const std::string& faulty, const Tree& board) {
  TempDir dir;
  WriteTree(dir.path(), board);
  ToolResult r = RunTool(faulty, dir.path(), {"count"});
  size_t at = r.err.rfind("fault-ops: ");
  if (at == std::string::npos) return -1;
  return std::stoi(r.err.substr(at + 11));
}

}  // namespace ql::testing
