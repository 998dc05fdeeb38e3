// Boards that belong to a given user, for the tests of runs by root.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/other_user.h"
#include "tests/support/tool_run.h"

namespace ql::testing {

// Gives `dir` and everything in it to `owner`.
inline void GiveTree(const std::filesystem::path& dir, const HostUser& owner) {
  ASSERT_EQ(::chown(dir.c_str(), owner.user, owner.group), 0);
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    ASSERT_EQ(::lchown(e.path().c_str(), owner.user, owner.group), 0) << e.path();
  }
}

// What `exe` makes of `board` in a DATA directory of the test's own.
inline Tree CleanRun(const std::string& exe, const Tree& board) {
  TempDir dir;
  WriteTree(dir.path(), board);
  ToolResult r = RunTool(exe, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return ReadTree(dir.path());
}

}  // namespace ql::testing
