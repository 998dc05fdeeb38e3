// Each tool's new file takes the place of the old one, so it takes its mode,
// and its owner and group where the run may give them; where it may not,
// standard error says so. Started by root, a run acts as the DATA
// directory's owner, so that the board's files stay the board user's. A
// check (--check) run as the same user foresees each outcome, changing
// nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/owners/owned_board.h"
#include "tests/qlmemo/board.h"
#include "tests/qluser/user_files.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/other_user.h"
#include "tests/support/tool_run.h"

namespace ql::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 1234;
constexpr gid_t kOtherGroup = 2345;

struct Tool {
  const char* exe;
  Tree board;
  const char* old_file;  // the file that the new one replaces
};

TEST(Owners, TheNewFileKeepsTheOwnerAndModeOfTheOldWhereTheRunMayGiveThem) {
  if (std::string why = WhyNotAsRootWith("nobody"); !why.empty()) GTEST_SKIP() << why;
  const HostUser board_user = *FindUser("nobody");
  const HostUser root{0, 0};
  const HostUser other{kOtherUser, kOtherGroup};
  enum class RunBy { kRoot, kBoardUser };
  struct Case {
    const char* what;
    RunBy run_by;
    HostUser board;     // owner of the DATA directory and of the other files
    HostUser old_file;  // owner of the file that is replaced
    HostUser expected;  // owner of the new file
    bool told;          // the run says the owner could not be kept, and the check
                        // foresees it
  };
  const Case cases[] = {
      {"started by root, the board's user's board", RunBy::kRoot, board_user, board_user,
       board_user, false},
      {"started by root, root's board, the old file another user's", RunBy::kRoot, root,
       other, other, false},
      {"started by root, the board's user's board, the old file another user's",
       RunBy::kRoot, board_user, other, board_user, true},
      {"run by the board's user, the old file root's", RunBy::kBoardUser, board_user,
       root, board_user, true},
      {"run by the board's user, the old file theirs in a group not theirs",
       RunBy::kBoardUser,
       board_user,
       {board_user.user, kOtherGroup},
       board_user,
       true},
  };
  const Tool tools[] = {
      {QLMEMO_EXE, memo::testing::SmallBoard(), "extended.dat"},
      {QLUSER_EXE, {{"USERS.DAT", user::testing::OldUsersFile(3, 100)}}, "USERS.DAT"},
  };
  {
    ToolCopy probe(QLUSER_EXE);
    if (std::string closed = FolderClosedTo(probe.path(), board_user); !closed.empty())
      GTEST_SKIP() << "the board's user cannot enter " << closed;
  }
  for (const Tool& tool : tools) {
    const Tree expected = CleanRun(tool.exe, tool.board);
    // The board's user cannot reach a build tree in a private folder.
    ToolCopy copy(tool.exe);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(tool.exe) + ": " + c.what);
      TempDir data;
      WriteTree(data.path(), tool.board);
      GiveTree(data.path(), c.board);
      const fs::path old_file = data.path() / tool.old_file;
      ASSERT_EQ(::chown(old_file.c_str(), c.old_file.user, c.old_file.group), 0);
      ASSERT_EQ(::chmod(old_file.c_str(), 0646), 0);
      ToolOptions as;
      if (c.run_by == RunBy::kBoardUser) {
        as.user = static_cast<int>(board_user.user);
        as.group = static_cast<int>(board_user.group);
      }
      const Tree before = ReadTree(data.path());
      ToolResult check = RunningTool(copy.path(), data.path(), {"--check"}, as).Wait();
      EXPECT_EQ(check.exit_status, 0) << check.out;
      EXPECT_EQ(TreeDiff(before, ReadTree(data.path())), "");
      const std::string foreseen =
          std::string(c.told ? " keeps the mode of " : " keeps the owner and mode of ") +
          tool.old_file + (c.told ? " (0646) but not its owner and group" : ": ");
      EXPECT_NE(check.out.find(foreseen), std::string::npos) << check.out;

      ToolResult r = RunningTool(copy.path(), data.path(), {}, as).Wait();
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(TreeDiff(expected, ReadTree(data.path())), "");
      struct stat st;
      ASSERT_EQ(::stat(old_file.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.expected.user);
      EXPECT_EQ(st.st_gid, c.expected.group);
      EXPECT_EQ(st.st_mode & 07777, 0646u);
      EXPECT_EQ(r.err.find("belongs to the user") != std::string::npos, c.told) << r.err;
    }
  }
}

// A DATA directory that the board's user may not write (mode 555): the run
// fails at its first create or rename, so --check, run as the same user,
// must say a run would not go through. Both change nothing.
TEST(Owners, ADataDirectoryTheRunMayNotWriteIsFoundByTheCheck) {
  if (std::string why = WhyNotAsRootWith("nobody"); !why.empty()) GTEST_SKIP() << why;
  const HostUser board_user = *FindUser("nobody");
  {
    ToolCopy probe(QLUSER_EXE);
    if (std::string closed = FolderClosedTo(probe.path(), board_user); !closed.empty())
      GTEST_SKIP() << "the board's user cannot enter " << closed;
  }
  // qlmemo also from the state an interrupted commit leaves.
  Tree interrupted;
  {
    TempDir dir;
    WriteTree(dir.path(), memo::testing::SmallBoard());
    const int k =
        OperationNamed(Operations(QLMEMO_FAULTY_EXE, memo::testing::SmallBoard()),
                       "rename extended.dat extended.bak");
    ASSERT_GT(k, 0);
    ASSERT_TRUE(
        RunTool(QLMEMO_FAULTY_EXE, dir.path(), {"crash", std::to_string(k)}).killed);
    interrupted = ReadTree(dir.path());
  }
  const Tool tools[] = {
      {QLMEMO_EXE, memo::testing::SmallBoard(), "extended.dat"},
      {QLMEMO_EXE, interrupted, "extended.dat"},
      {QLUSER_EXE, {{"USERS.DAT", user::testing::OldUsersFile(3, 100)}}, "USERS.DAT"},
  };
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.exe);
    ToolCopy copy(tool.exe);
    TempDir data;
    WriteTree(data.path(), tool.board);
    GiveTree(data.path(), board_user);
    ASSERT_EQ(::chmod(data.path().c_str(), 0555), 0);
    ToolOptions as;
    as.user = static_cast<int>(board_user.user);
    as.group = static_cast<int>(board_user.group);
    const Tree before = ReadTree(data.path());
    ToolResult check = RunningTool(copy.path(), data.path(), {"--check"}, as).Wait();
    EXPECT_EQ(check.exit_status, 1) << check.out;
    EXPECT_NE(check.out.find("its directory may not be written"), std::string::npos)
        << check.out;
    EXPECT_EQ(TreeDiff(before, ReadTree(data.path())), "");
    ToolResult run = RunningTool(copy.path(), data.path(), {}, as).Wait();
    EXPECT_NE(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    EXPECT_EQ(TreeDiff(before, ReadTree(data.path())), "");
    ASSERT_EQ(::chmod(data.path().c_str(), 0755), 0);
  }
}

}  // namespace
}  // namespace ql::testing
