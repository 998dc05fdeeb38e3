// The upgrader stopped dead, failed, or broken into at each of its file
// operations in turn. Whatever happens, the board is either as it was or one
// plain rerun makes it exactly what an uninterrupted run makes it.
#include <gtest/gtest.h>

#include <string>

#include "tests/qlmemo/board.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/tool_run.h"

namespace ql::memo {
namespace {

using namespace ::ql::memo::testing;
using namespace ::ql::testing;

class QlmemoFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    board_ = LargeBoard();
    WriteTree(dir_.path(), board_);
    clean_run_ = RunTool(QLMEMO_EXE, dir_.path());
    ASSERT_EQ(clean_run_.exit_status, 0);
    clean_ = ReadTree(dir_.path());
    ops_ = CountOperations(QLMEMO_FAULTY_EXE, board_);
    ASSERT_GT(ops_, 10);
  }

  // The board as it was, but for a "newext.dat" that a stop may leave and a
  // commit record torn while it was being written.
  bool Untouched(Tree after) const {
    after.erase("newext.dat");
    if (!Committed(after)) after.erase("qlmemo.jnl");
    return after == board_;
  }
  static bool Committed(const Tree& after) {
    auto journal = after.find("qlmemo.jnl");
    return journal != after.end() && journal->second.size() == 16;
  }

  ToolResult RunFaulty(const std::vector<std::string>& args) {
    WriteTree(dir_.path(), board_);
    return RunTool(QLMEMO_FAULTY_EXE, dir_.path(), args);
  }

  Tree board_;
  Tree clean_;
  ToolResult clean_run_;
  int ops_ = 0;
  TempDir dir_;
};

TEST_F(QlmemoFaults, KilledAtAnyOperationOneRerunFinishesTheUpgrade) {
  int resumed = 0;
  for (int k = 1; k <= ops_; ++k) {
    SCOPED_TRACE("killed at operation " + std::to_string(k));
    ToolResult killed = RunFaulty({"crash", std::to_string(k)});
    ASSERT_EQ(killed.signal, SIGKILL);
    Tree stopped = ReadTree(dir_.path());
    bool committed = Committed(stopped);
    if (!committed) {
      EXPECT_TRUE(Untouched(stopped)) << TreeDiff(board_, stopped);
    }
    ToolResult rerun = RunTool(QLMEMO_EXE, dir_.path());
    EXPECT_EQ(rerun.exit_status, 0) << rerun.out << rerun.err;
    EXPECT_EQ(rerun.out, committed ? kResumed : clean_run_.out);
    EXPECT_EQ(TreeDiff(clean_, ReadTree(dir_.path())), "");
    resumed += committed;
  }
  EXPECT_GT(resumed, 5) << "the sweep must reach into the commit";
}

// "fail" fails one operation; "fail-from" fails it and every one after it,
// as a disk that stays full, so that the tidying fails too.
TEST_F(QlmemoFaults, FailedOperationNeverPassesForSuccessAndIsFinishedByARerun) {
  for (const char* mode : {"fail", "fail-from"})
    for (int code : {5, 101, 161}) {
      for (int k = 1; k <= ops_; ++k) {
        SCOPED_TRACE(std::string(mode) + ": error " + std::to_string(code) +
                     " at operation " + std::to_string(k));
        ToolResult failed = RunFaulty({mode, std::to_string(k), std::to_string(code)});
        ASSERT_EQ(failed.signal, 0);
        Tree after = ReadTree(dir_.path());
        if (failed.exit_status == 0) {
          EXPECT_EQ(TreeDiff(clean_, after), "")
              << "exit status 0 for an unfinished upgrade";
          continue;
        }
        EXPECT_NE(failed.err, "");
        if (!Committed(after)) {
          EXPECT_TRUE(Untouched(after)) << TreeDiff(board_, after);
        }
        ToolResult rerun = RunTool(QLMEMO_EXE, dir_.path());
        EXPECT_EQ(rerun.exit_status, 0) << rerun.out << rerun.err;
        EXPECT_EQ(TreeDiff(clean_, ReadTree(dir_.path())), "");
      }
    }
}

TEST_F(QlmemoFaults, BreakStopsBeforeTheCommitOrWaitsForItsEnd) {
  for (int k = 1; k <= ops_; ++k) {
    SCOPED_TRACE("break at operation " + std::to_string(k));
    ToolResult broken = RunFaulty({"break", std::to_string(k)});
    EXPECT_EQ(broken.exit_status, 255);
    ASSERT_GE(broken.out.size(), 4u);
    std::string shown = broken.out.substr(0, broken.out.size() - 4);
    EXPECT_EQ(broken.out.substr(shown.size()), "^C\r\n");
    // The echo follows the console write that came next: a whole line, or
    // "Processing Completed " with no line end.
    EXPECT_EQ(clean_run_.out.substr(0, shown.size()), shown);
    EXPECT_TRUE(shown.ends_with("\r\n") || shown == clean_run_.out) << shown;
    Tree after = ReadTree(dir_.path());
    if (after == clean_) {
      EXPECT_EQ(shown, clean_run_.out) << "finished, so all was shown";
    } else {
      EXPECT_TRUE(Untouched(after)) << TreeDiff(clean_, after);
    }
  }
}

}  // namespace
}  // namespace ql::memo
