// The tools' options, through the real executables: help and version answer
// without a look at the board, and any other argument changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qlmemo/board.h"
#include "tests/qluser/user_files.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/host.h"
#include "tests/support/tool_run.h"

namespace ql::testing {
namespace {

struct ToolCase {
  const char* exe;
  const char* name;
};
const ToolCase kTools[] = {{QLMEMO_EXE, "qlmemo"}, {QLUSER_EXE, "qluser"}};

// A board that both tools would upgrade.
Tree Board() {
  Tree board = memo::testing::SmallBoard();
  board["USERS.DAT"] = user::testing::OldUsersFile(3, 100);
  return board;
}

std::vector<std::string> HelpSpellings() {
  std::vector<std::string> spellings = {"--help", "-h"};
#ifdef _WIN32
  spellings.push_back("/?");
#endif
  return spellings;
}

// Runs `exe` with `args` on a board and expects nothing of it changed.
ToolResult RunOnBoard(const char* exe, const std::vector<std::string>& args) {
  TempDir dir;
  const Tree board = Board();
  WriteTree(dir.path(), board);
  ToolResult r = RunTool(exe, dir.path(), args);
  EXPECT_EQ(TreeDiff(board, ReadTree(dir.path())), "");
  return r;
}

TEST(CommandLine, HelpGoesToStandardOutput) {
  for (const ToolCase& tool : kTools) {
    for (const std::string& help : HelpSpellings()) {
      SCOPED_TRACE(std::string(tool.name) + " " + help);
      ToolResult r = RunOnBoard(tool.exe, {help});
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(r.out.rfind(std::string("Usage: ") + tool.name + " [option]\n", 0), 0u)
          << r.out;
      EXPECT_NE(r.out.find("--version"), std::string::npos);
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(CommandLine, VersionIsTheProjects) {
  for (const ToolCase& tool : kTools) {
    SCOPED_TRACE(tool.name);
    ToolResult r = RunOnBoard(tool.exe, {"--version"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, std::string(tool.name) + " " QL_VERSION "\n");
    EXPECT_EQ(r.err, "");
  }
}

// Every argument is read before any is acted on: one that the tool does not
// take is refused even beside --help.
TEST(CommandLine, AnyOtherArgumentIsRefusedWithTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--frobnicate"}, {"-x"},           {"help"},           {""},    {"--HELP"},
      {"--help=1"},     {"--", "--help"}, {"--version", "x"}, {"-hv"},
#ifndef _WIN32
      {"/?"},
#endif
  };
  for (const ToolCase& tool : kTools) {
    for (const std::vector<std::string>& args : cases) {
      SCOPED_TRACE(std::string(tool.name) + " " + args[0]);
      ToolResult usage = RunOnBoard(tool.exe, {"--help"});
      ToolResult r = RunOnBoard(tool.exe, args);
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.out, "");
      const std::string first = r.err.substr(0, r.err.find('\n') + 1);
      EXPECT_NE(first.find(std::string(tool.name) + ": unknown argument"),
                std::string::npos)
          << r.err;
      EXPECT_NE(first.find("nothing was changed"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.substr(first.size()), usage.out);
    }
  }
}

// While another run holds the board, help and version still answer: they
// take no lock.
TEST(CommandLine, HelpAndVersionTakeNoLock) {
  const Tree board = {{"USERS.DAT", user::testing::OldUsersFile(3, 100)}};
  const std::vector<std::string> log = Operations(QLUSER_FAULTY_EXE, board);
  const int k = OperationNamed(log, "write QLUSER.TMP");
  ASSERT_GT(k, 0);
  TempDir dir;
  WriteTree(dir.path(), board);
  RunningTool holder(QLUSER_FAULTY_EXE, dir.path(), {"pause", std::to_string(k)}, {});
  ASSERT_TRUE(holder.WaitUntilStopped());
  for (const ToolCase& tool : kTools) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(tool.name) + " " + option);
      ToolResult r = RunTool(tool.exe, dir.path(), {option});
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    }
  }
  holder.Continue();
  EXPECT_EQ(holder.Wait().exit_status, 0);
}

}  // namespace
}  // namespace ql::testing
