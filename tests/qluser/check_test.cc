// qluser --check: every problem a run would meet, on standard output, and
// not a byte of the board changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/qluser/user_files.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/host.h"
#include "tests/support/tool_run.h"

#ifdef _WIN32
#include "tests/support/other_program.h"
#endif

namespace ql::user::testing {
namespace {

using namespace ::ql::testing;

const std::string kOld = OldUsersFile(3, 100);
const std::string kNew = NewUsersFile(kOld);

// Runs `exe` with `args` on `board` and expects no file of it written.
ToolResult CheckBoard(const std::string& exe, const Tree& board,
                      const std::vector<std::string>& args = {"--check"}) {
  TempDir dir;
  WriteTree(dir.path(), board);
  const Stamps stamps = ReadStamps(dir.path());
  ToolResult r = RunTool(exe, dir.path(), args);
  r.out = OperatorText(r.out);
  EXPECT_EQ(TreeDiff(board, ReadTree(dir.path())), "");
  EXPECT_TRUE(stamps == ReadStamps(dir.path()));
  return r;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The check's line on the new file's owner and mode, for a board of the
// suite's own user (tests/owners/ tries other owners).
#ifdef _WIN32
constexpr const char* kOwnerNote =
    "note: the new USERS.DAT: it takes the permissions that its folder hands down";
#else
constexpr const char* kOwnerNote = "note: the new USERS.DAT keeps the owner and mode of ";
#endif

TEST(QluserCheck, ReportsEveryProblemAndChangesNothing) {
  struct Case {
    const char* what;
    Tree board;
    int exit_status;
    std::vector<std::string> lines;  // each a whole line of the report
  };
  const std::string kWouldConvert =
      "A run would convert 3 users of USERS.DAT, keeping the old file as USERS.OLD.\n";
  const Case cases[] = {
      {"a board to convert",
       {{"USERS.DAT", kOld}},
       0,
       {"note: USERS.DAT ends in a partial record of 100 bytes, which the conversion "
        "leaves out\n",
        kWouldConvert}},
      {"a converted board whose USERS.OLD is kept",
       {{"USERS.DAT", kNew}, {"USERS.OLD", kOld}},
       1,
       // One problem: not also that its USERS.OLD was removed.
       {"problem: USERS.OLD already exists: USERS.DAT has been converted already, or "
        "USERS.OLD is in the way\n",
        "A run would not start: 1 problem above; nothing was changed.\n"}},
      {"a converted board whose USERS.OLD was removed",
       {{"USERS.DAT", kNew}},
       1,
       {"problem: USERS.DAT holds 512-byte records that read as converted ones: it has "
        "been converted already, and its USERS.OLD was removed; nothing was changed\n",
        "A run would not start: 1 problem above; nothing was changed.\n"}},
      {"no user file",
       {{"FBASES.DAT", "x"}},
       1,
       {"problem: USERS.DAT not found in the current directory\n",
        "A run would not start: 1 problem above; nothing was changed.\n"}},
      {"a commit to finish",
       {{"USERS.OLD", kOld}, {"QLUSER.TMP", "junk"}},
       0,
       {"note: USERS.DAT is missing beside USERS.OLD and QLUSER.TMP: an earlier run "
        "stopped while putting the new file in place\n",
        "note: USERS.OLD ends in a partial record of 100 bytes, which the conversion "
        "leaves out\n",
        "A run would complete the conversion that an earlier run left unfinished, "
        "converting the 3 users of USERS.OLD again.\n"}},
      {"a leftover before the commit",
       {{"USERS.DAT", kOld}, {"QLUSER.TMP", "junk"}},
       0,
       {"note: QLUSER.TMP, left by an earlier run that stopped before its commit, is "
        "removed by the run\n",
        kWouldConvert}},
      {"twins and a converted file",
       {{"USERS.DAT", kNew}, {"users.dat", kNew}},
       1,
       {"problem: USERS.DAT and users.dat are one name to the board: keep the right one, "
        "move the others out of the DATA directory, and run again\n",
        "A run would not start: 2 problems above; nothing was changed.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!HostCanHold(c.board)) continue;
    ToolResult r = CheckBoard(QLUSER_EXE, c.board);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out;
    EXPECT_EQ(r.err, "");
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(r.out, line)) << r.out;
    if (c.board.count("USERS.DAT") || c.board.count("USERS.OLD")) {
      EXPECT_TRUE(Has(r.out, "note: the new USERS.DAT needs ")) << r.out;
      EXPECT_TRUE(Has(r.out, kOwnerNote)) << r.out;
    }
    EXPECT_TRUE(Has(r.out, "take the board down before the real run of qluser.\n"));
  }
}

#ifndef _WIN32
// A DATA directory on a read-only mount: each tool's check lists what a run
// would meet there once, however many of its checks meet it.
TEST(QluserCheck, ListsAProblemOfAReadOnlyMountOnce) {
  struct Case {
    const char* exe;
    Tree board;
    std::string problem;
  };
  const Case cases[] = {
      {QLUSER_EXE,
       {{"USERS.DAT", kOld}},
       "problem: opening USERS.DAT: USERS.DAT: open: Read-only file system\n"},
      {QLMEMO_EXE,
       {{"fbases.dat", ""}, {"extended.dat", ""}},
       "problem: fbases.dat: open: Read-only file system\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    TempDir dir, scratch;
    WriteTree(dir.path(), c.board);
    const std::filesystem::path mounted = scratch.path() / "mounted";
    std::filesystem::create_directory(mounted);
    BindMount read_only(dir.path(), mounted, /*read_only=*/true);
    if (!read_only.mounted()) GTEST_SKIP() << "the host lets the tests mount nothing";
    ToolResult r = RunTool(c.exe, mounted, {"--check"});
    r.out = OperatorText(r.out);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with(c.problem)) << r.out;
    EXPECT_EQ(r.out.find(c.problem, 1), std::string::npos) << r.out;
    EXPECT_TRUE(
        Has(r.out, "A run would not start: 1 problem above; nothing was changed.\n"))
        << r.out;
    EXPECT_EQ(TreeDiff(c.board, ReadTree(dir.path())), "");
  }
}
#endif

// The check's own operations, under a fault build that logs them: reads
// only, and the hold that a run's commit takes, let go at once. A disk
// short of room is a problem like the others.
TEST(QluserCheck, OnlyReadsAndWeighsTheRoom) {
  const Tree board = {{"USERS.DAT", kOld}, {"USERS.OLD", kOld}};
  for (const std::string& op : Operations(QLUSER_CHECK_FAULTY_EXE, board)) {
    const std::string kind = op.substr(0, op.find(' '));
    const std::vector<std::string> reads = {"lock", "inspect", "exists", "open",  "size",
                                            "read", "close",   "free",   "owner", "hold"};
    EXPECT_NE(std::find(reads.begin(), reads.end(), kind), reads.end()) << op;
  }
  ToolResult r = CheckBoard(QLUSER_CHECK_FAULTY_EXE, board, {"space", "1000"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(
      Has(r.out,
          "problem: not enough room on the disk: the new USERS.DAT needs 1536 bytes "
          "(1.5 KiB); the disk has 1000 bytes free; nothing was changed\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "A run would not start: 2 problems above")) << r.out;
}

// A run in progress is reported; the check waits for nothing.
TEST(QluserCheck, ReportsARunThatHoldsTheBoard) {
  const Tree board = {{"USERS.DAT", kOld}};
  const int k = OperationNamed(Operations(QLUSER_FAULTY_EXE, board), "write QLUSER.TMP");
  ASSERT_GT(k, 0);
  TempDir dir;
  WriteTree(dir.path(), board);
  RunningTool holder(QLUSER_FAULTY_EXE, dir.path(), {"pause", std::to_string(k)}, {});
  ASSERT_TRUE(holder.WaitUntilStopped());
  ToolResult r = RunTool(QLUSER_EXE, dir.path(), {"--check"});
  r.out = OperatorText(r.out);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(Has(r.out, "problem: ")) << r.out;
  EXPECT_TRUE(Has(r.out, "another run")) << r.out;
  holder.Continue();
  EXPECT_EQ(holder.Wait().exit_status, 0);
}

#ifdef _WIN32
// A user file that another program has open without sharing its deletion,
// which the rename takes, is a problem that the check reports, as the run
// would refuse it; the check lets go of it and makes no file.
TEST(QluserCheck, ReportsAUserFileInUseByAnotherProgram) {
  const Tree board = {{"USERS.DAT", kOld}};
  TempDir dir;
  WriteTree(dir.path(), board);
  const Stamps stamps = ReadStamps(dir.path());
  ToolResult r;
  {
    OtherProgram other(dir.path() / "USERS.DAT", kReadWrite, kSharesReadWrite);
    ASSERT_TRUE(other.has_it()) << other.error();
    r = RunTool(QLUSER_EXE, dir.path(), {"--check"});
  }
  r.out = OperatorText(r.out);
  EXPECT_EQ(TreeDiff(board, ReadTree(dir.path())), "");
  EXPECT_TRUE(stamps == ReadStamps(dir.path()));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(Has(r.out, "USERS.DAT: the file is in use by another program")) << r.out;
  EXPECT_TRUE(Has(r.out, "A run would not start: 1 problem above")) << r.out;
}
#endif

}  // namespace
}  // namespace ql::user::testing
