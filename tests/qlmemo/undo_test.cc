// qlmemo --undo run as an operator runs it: upgrade, undo, and every file
// compared byte for byte; killed or failed at each of its operations, one
// rerun of the undo finishes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qlmemo/board.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/tool_run.h"

namespace ql::memo {
namespace {

using namespace ::ql::memo::testing;
using namespace ::ql::testing;

const std::string kUndone =
    kBanner + "Putting the old descriptions back\r\n" + kCompleted;
const std::string kUndoResumed =
    kBanner + "Completing an interrupted undo\r\n" + kCompleted;

// Boards of every shape the upgrade completes on.
std::vector<std::pair<const char*, Tree>> Boards() {
  const std::string old_ext = Cat({OldRecord({Line("zero", -1, '#'), Line("one")}),
                                   OldRecord({Line(std::string(55, 'x'), 55)}),
                                   OldRecord({}), OldRecord({Line("never pointed at")})});
  return {
      {"no file bases and no descriptions", {{"fbases.dat", ""}, {"extended.dat", ""}}},
      {"no pointers at all",
       {{"fbases.dat", FileBase("GENERAL")},
        {"GENERAL.DIR", Entry(-1, 1) + Entry(-1, 2)},
        {"extended.dat", old_ext}}},
      {"shared pointers, junk past a length, a length above 50, a record never "
       "pointed at",
       {{"fbases.dat", FileBase("GENERAL") + FileBase("EMPTY") + FileBase("UPLOADS")},
        {"GENERAL.DIR", Cat({Entry(2, 1), Entry(-1, 2), Entry(0, 3), Entry(2, 4)})},
        {"EMPTY.DIR", ""},
        {"UPLOADS.DIR", Entry(1, 5)},
        {"extended.dat", old_ext}}},
      {"names in any letter case, directory file in DirPath",
       {{"FBASES.DAT", FileBase("General", "files\\Area1\\", 4)},
        {"FILES/", ""},
        {"FILES/AREA1/", ""},
        {"FILES/AREA1/general.dir", Entry(1) + Entry(0)},
        {"Extended.Dat", old_ext}}},
      {"the small board", SmallBoard()},
      {"the large board", LargeBoard()},
  };
}

class QlmemoUndo : public ::testing::Test {
 protected:
  ToolResult Upgrade(const Tree& board) {
    WriteTree(dir_.path(), board);
    return RunTool(QLMEMO_EXE, dir_.path());
  }
  ToolResult Undo() { return RunTool(QLMEMO_EXE, dir_.path(), {"--undo"}); }
  ToolResult CheckUndo() {
    return RunTool(QLMEMO_EXE, dir_.path(), {"--check", "--undo"});
  }
  Tree After() { return ReadTree(dir_.path()); }

  TempDir dir_;
};

// The old board back byte for byte, no other file left, and a later run
// upgrades it again as the first did.
TEST_F(QlmemoUndo, AnUnusedBoardComesBackByteForByte) {
  for (const auto& [what, board] : Boards()) {
    SCOPED_TRACE(what);
    ASSERT_EQ(Upgrade(board).exit_status, 0);
    const Tree upgraded = After();
    EXPECT_EQ(upgraded.count("extptr.bak"), 1u);
    ToolResult check = CheckUndo();
    EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("An undo would point "), std::string::npos) << check.out;
    EXPECT_EQ(TreeDiff(upgraded, After()), "") << "--check --undo changed the board";
    ToolResult undo = Undo();
    EXPECT_EQ(undo.exit_status, 0) << undo.out << undo.err;
    EXPECT_EQ(undo.out, kUndone);
    EXPECT_EQ(undo.err, "");
    // A name in another letter case comes back as "extended.dat".
    Tree expected = board;
    if (expected.count("Extended.Dat")) {
      expected["extended.dat"] = expected["Extended.Dat"];
      expected.erase("Extended.Dat");
    }
    EXPECT_EQ(TreeDiff(expected, After()), "");
    ASSERT_EQ(RunTool(QLMEMO_EXE, dir_.path()).exit_status, 0);
    EXPECT_EQ(TreeDiff(upgraded, After()), "");
  }
}

// Each refusal changes nothing and says why; --check --undo refuses too.
TEST_F(QlmemoUndo, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    void (*use)(Tree&);
    std::string says;
  };
  const Case cases[] = {
      {"upgraded by an earlier version, which kept no old pointers",
       [](Tree& t) { t.erase("extptr.bak"); }, "extptr.bak is not there"},
      {"no upgrade to undo", [](Tree& t) { t.erase("extended.bak"); },
       "there is no upgrade to undo"},
      {"a pointer past the end of extended.dat",
       [](Tree& t) { t["UPLOADS.DIR"] = Entry(9, 5); },
       "UPLOADS.DIR, entry 0: its pointer 9 names no record of extended.dat"},
      {"a description edited on the new board",
       [](Tree& t) { t["extended.dat"][3 * 459 + 1] = 'Z'; },
       "UPLOADS.DIR, entry 0: its description (record 3) is not one the upgrade "
       "converted"},
      {"an interrupted upgrade", [](Tree& t) { t["qlmemo.jnl"] = std::string(32, 'j'); },
       "an upgrade was interrupted: run qlmemo to complete it"},
  };
  const Tree board = Boards()[2].second;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Upgrade(board).exit_status, 0);
    Tree used = After();
    c.use(used);
    WriteTree(dir_.path(), used);
    ToolResult check = CheckUndo();
    EXPECT_EQ(check.exit_status, 1);
    EXPECT_NE(check.out.find(c.says), std::string::npos) << check.out;
    ToolResult undo = Undo();
    EXPECT_EQ(undo.exit_status, 1);
    EXPECT_NE(undo.err.find(c.says), std::string::npos) << undo.err;
    EXPECT_EQ(TreeDiff(used, WithoutLeftLock(After())), "");
  }
}

// A plain run that finds an unfinished undo leaves it alone and says what
// finishes it.
TEST_F(QlmemoUndo, APlainRunRefusesAnUnfinishedUndo) {
  ASSERT_EQ(Upgrade(LargeBoard()).exit_status, 0);
  Tree state = After();
  state["qlmemo.unj"] = std::string(40, 'u');
  WriteTree(dir_.path(), state);
  ToolResult plain = RunTool(QLMEMO_EXE, dir_.path());
  EXPECT_EQ(plain.exit_status, 1);
  EXPECT_NE(plain.err.find("run qlmemo --undo again to complete it"), std::string::npos)
      << plain.err;
  EXPECT_EQ(TreeDiff(state, WithoutLeftLock(After())), "");
}

// Killed, or failed, at each operation of the undo in turn: the board is
// the upgraded one untouched, or one rerun of the undo gives back the old
// board byte for byte.
class QlmemoUndoFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    board_ = LargeBoard();
    WriteTree(dir_.path(), board_);
    ASSERT_EQ(RunTool(QLMEMO_EXE, dir_.path()).exit_status, 0);
    upgraded_ = ReadTree(dir_.path());
    ops_ = CountOperations(QLMEMO_UNDO_FAULTY_EXE, upgraded_);
    ASSERT_GT(ops_, 10);
  }
  // The upgraded board, but for a plan, a torn commit record and a lock
  // that a stop before the commit may leave.
  bool Untouched(Tree after) const {
    after = WithoutLeftLock(after);
    after.erase("qlmemo.unp");
    if (!Committed(after)) after.erase("qlmemo.unj");
    return after == upgraded_;
  }
  static bool Committed(const Tree& after) {
    auto journal = after.find("qlmemo.unj");
    return journal != after.end() && journal->second.size() == 40;
  }
  void ExpectRerunFinishes() {
    ToolResult rerun = RunTool(QLMEMO_EXE, dir_.path(), {"--undo"});
    EXPECT_EQ(rerun.exit_status, 0) << rerun.out << rerun.err;
    EXPECT_EQ(TreeDiff(board_, ReadTree(dir_.path())), "");
  }

  Tree board_;
  Tree upgraded_;
  int ops_ = 0;
  TempDir dir_;
};

TEST_F(QlmemoUndoFaults, KilledAtAnyOperationOneRerunFinishesTheUndo) {
  int resumed = 0;
  for (int k = 1; k <= ops_; ++k) {
    SCOPED_TRACE("killed at operation " + std::to_string(k));
    WriteTree(dir_.path(), upgraded_);
    ToolResult killed =
        RunTool(QLMEMO_UNDO_FAULTY_EXE, dir_.path(), {"crash", std::to_string(k)});
    ASSERT_TRUE(killed.killed);
    Tree stopped = ReadTree(dir_.path());
    const bool committed = Committed(stopped);
    if (!committed) {
      EXPECT_TRUE(Untouched(stopped)) << TreeDiff(upgraded_, stopped);
    } else {
      // A plain run leaves an unfinished undo alone.
      EXPECT_EQ(RunTool(QLMEMO_EXE, dir_.path()).exit_status, 1);
      EXPECT_EQ(
          TreeDiff(WithoutLeftLock(stopped), WithoutLeftLock(ReadTree(dir_.path()))), "");
    }
    ToolResult rerun = RunTool(QLMEMO_EXE, dir_.path(), {"--undo"});
    EXPECT_EQ(rerun.exit_status, 0) << rerun.out << rerun.err;
    EXPECT_EQ(rerun.out, committed ? kUndoResumed : kUndone);
    EXPECT_EQ(TreeDiff(board_, ReadTree(dir_.path())), "");
    resumed += committed;
  }
  EXPECT_GT(resumed, 5) << "the sweep must reach into the commit";
}

TEST_F(QlmemoUndoFaults, FailedOperationNeverPassesForSuccessAndIsFinishedByARerun) {
  for (const auto& [mode, code] : kInjectedFailures) {
    for (int k = 1; k <= ops_; ++k) {
      SCOPED_TRACE(std::string(mode) + ": error " + std::to_string(code) +
                   " at operation " + std::to_string(k));
      WriteTree(dir_.path(), upgraded_);
      ToolResult failed = RunTool(QLMEMO_UNDO_FAULTY_EXE, dir_.path(),
                                  {mode, std::to_string(k), std::to_string(code)});
      ASSERT_EQ(failed.signal, 0);
      Tree after = ReadTree(dir_.path());
      if (failed.exit_status == 0) {
        EXPECT_EQ(TreeDiff(board_, after), "") << "exit status 0 for an unfinished undo";
        continue;
      }
      EXPECT_NE(failed.err, "");
      if (!Committed(after)) {
        EXPECT_TRUE(Untouched(after)) << TreeDiff(upgraded_, after);
      }
      ExpectRerunFinishes();
    }
  }
}

}  // namespace
}  // namespace ql::memo
