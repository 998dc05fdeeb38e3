// qluser_undo_faulty: the undo over an Env that kills the process, fails an
// operation or notes a keyboard break at its k-th file operation, for every
// k the undo makes. Whatever happens no user is lost: the board is as it
// was, or undone, or one more qluser --undo finishes the undo.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/qluser/user_files.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/tool_run.h"

namespace ql::user::testing {
namespace {

using namespace ::ql::testing;

const std::string kOld = OldUsersFile(3, 100);
const UsedBoard kUsed = MakeUsedBoard(/*add_user=*/true, /*change_text=*/true);

struct UndoBoard {
  const char* what;
  Tree before;
  Tree after;  // the random texts left zero (Comparable)
  bool fresh;  // no earlier undo: a run that fails first leaves it as it was
};

void PrintTo(const UndoBoard& board, std::ostream* os) { *os << board.what; }

const Tree kCarried = {{"USERS.DAT", kUsed.undone}, {"USERS.NEW", kUsed.new_file}};

const UndoBoard kBoards[] = {
    {"Unused",
     {{"USERS.DAT", NewUsersFile(kOld)}, {"USERS.OLD", kOld}},
     {{"USERS.DAT", kOld}},
     true},
    {"Used",
     {{"USERS.DAT", kUsed.new_file}, {"USERS.OLD", kUsed.old_file}},
     kCarried,
     true},
    {"LeftInCommit",
     {{"USERS.NEW", kUsed.new_file},
      {"USERS.OLD", kUsed.old_file},
      {"QLUNDO.TMP", "junk"}},
     kCarried,
     false},
};

// `tree` with the random texts of an old-layout USERS.DAT beside USERS.NEW
// left zero, as in UsedBoard::undone; each must be a random text.
Tree Comparable(Tree tree) {
  if (tree.count("USERS.NEW") && tree.count("USERS.DAT")) {
    bool all_random = false;
    std::string masked = WithoutTexts(tree["USERS.DAT"], kUsed.random_texts, &all_random);
    if (all_random) tree["USERS.DAT"] = masked;
  }
  return tree;
}

class QluserUndoFaults : public ::testing::TestWithParam<UndoBoard> {
 protected:
  void SetUp() override {
    log_ = Operations(QLUSER_UNDO_FAULTY_EXE, GetParam().before);
    operations_ = static_cast<int>(log_.size());
    ASSERT_GT(operations_, 0);
    // The commit begins once every file it changes is held.
    for (int k = 1; k <= operations_; ++k) {
      if (Op(k).rfind("hold ", 0) == 0) commit_begins_ = k + 1;
      if (Op(k) == "rename USERS.OLD USERS.DAT" || Op(k) == "rename QLUNDO.TMP USERS.DAT")
        in_place_ = k;
    }
    ASSERT_GT(in_place_, 0);
  }

  ToolResult RunFaulty(const TempDir& board, const std::vector<std::string>& args) {
    WriteTree(board.path(), GetParam().before);
    return RunTool(QLUSER_UNDO_FAULTY_EXE, board.path(), args);
  }

  // One more undo finishes the job, or changes nothing when it is done.
  void ExpectRerunFinishes(const TempDir& board) {
    const Tree& after = GetParam().after;
    // A killed run leaves the lock file, which the rerun takes and removes.
    const bool done = Comparable(WithoutLeftLock(ReadTree(board.path()))) == after;
    ToolResult rerun = RunTool(QLUSER_EXE, board.path(), {"--undo", "--random-texts"});
    EXPECT_EQ(rerun.exit_status, done ? 1 : 0) << rerun.err;
    EXPECT_EQ(rerun.out, "");
    EXPECT_EQ(TreeDiff(after, Comparable(ReadTree(board.path()))), "");
  }

  const std::string& Op(int k) const { return log_[static_cast<size_t>(k - 1)]; }

  std::vector<std::string> log_;
  int operations_ = 0;
  int commit_begins_ = -1;  // the first operation of the commit
  int in_place_ = -1;       // the rename that puts the old-layout file in place
};

TEST_P(QluserUndoFaults, KilledAtAnyOperation) {
  for (int k = 1; k <= operations_; ++k) {
    SCOPED_TRACE("killed at operation " + std::to_string(k) + ", " + Op(k));
    TempDir board;
    ToolResult run = RunFaulty(board, {"crash", std::to_string(k)});
    ASSERT_TRUE(run.killed);
    // Killed before the commit: the board as it was, but for a QLUNDO.TMP
    // that the next undo throws away.
    if (GetParam().fresh && k <= commit_begins_) {
      Tree left = WithoutLeftLock(ReadTree(board.path()));
      left.erase("QLUNDO.TMP");
      EXPECT_EQ(TreeDiff(GetParam().before, left), "");
    }
    ExpectRerunFinishes(board);
  }
}

TEST_P(QluserUndoFaults, FailureAtAnyOperation) {
  for (const auto& [mode, code] : kInjectedFailures) {
    for (int k = 1; k <= operations_; ++k) {
      SCOPED_TRACE(std::string(mode) + ": error " + std::to_string(code) +
                   " at operation " + std::to_string(k) + ", " + Op(k));
      TempDir board;
      ToolResult run = RunFaulty(board, {mode, std::to_string(k), std::to_string(code)});
      ASSERT_EQ(run.signal, 0);
      const Tree left = Comparable(ReadTree(board.path()));
      if (run.exit_status == 0) {
        EXPECT_EQ(TreeDiff(GetParam().after, left), "");
      } else {
        EXPECT_NE(run.err, "");
        // One failure before the old-layout file is in place: the board is
        // put back as it was.
        if (GetParam().fresh && std::string(mode) == "fail" && k < in_place_) {
          EXPECT_EQ(TreeDiff(GetParam().before, left), "");
        }
      }
      ExpectRerunFinishes(board);
    }
  }
}

TEST_P(QluserUndoFaults, BreakAtAnyOperation) {
  for (int k = 1; k <= operations_; ++k) {
    SCOPED_TRACE("break at operation " + std::to_string(k) + ", " + Op(k));
    TempDir board;
    ToolResult run = RunFaulty(board, {"break", std::to_string(k)});
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(run.out, "");
    const Tree left = Comparable(ReadTree(board.path()));
    if (k >= commit_begins_) {
      EXPECT_EQ(TreeDiff(GetParam().after, left), "");
      EXPECT_NE(run.err.find("the undo is complete"), std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.err.find("before the commit of the undo: nothing was changed"),
                std::string::npos)
          << run.err;
      if (GetParam().fresh) {
        EXPECT_EQ(TreeDiff(GetParam().before, left), "");
      }
    }
    ExpectRerunFinishes(board);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, QluserUndoFaults, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<UndoBoard>& board) {
                           return std::string(board.param.what);
                         });

// A node of the board still up writes to either file while the undo reads
// them: up to the moment the old-layout file takes the name USERS.DAT the
// undo sees it, and stops with the board as it stands, the change included.
TEST(QluserUndoChangedDuringTheRun, AChangeToEitherFileStopsTheUndo) {
#ifdef _WIN32
  GTEST_SKIP() << "the files are held without sharing writes there";
#endif
  const Tree before = {{"USERS.DAT", kUsed.new_file}, {"USERS.OLD", kUsed.old_file}};
  const std::vector<std::string> log = Operations(QLUSER_UNDO_FAULTY_EXE, before);
  const int pauses[] = {OperationNamed(log, "close USERS.DAT"),
                        OperationNamed(log, "create QLUNDO.TMP"),
                        OperationNamed(log, "rename USERS.DAT USERS.NEW")};
  struct Change {
    const char* file;
    size_t offset;
    int first_pause;  // of `pauses`, the first at which the change is seen
  };
  const Change changes[] = {
      {"USERS.DAT", 512 + 40, 0},    // a text
      {"USERS.OLD", 1567 + 300, 0},  // a byte of Block1, which the conversion reads
      // A byte the conversion never reads: it decides nothing, and one
      // changed before the old-layout file is written is carried into it.
      {"USERS.OLD", 1567 + 1000, 2},
  };
  for (int p = 0; p < 3; ++p) {
    const int k = pauses[p];
    for (const Change& c : changes) {
      if (p < c.first_pause) continue;
      SCOPED_TRACE(std::string(c.file) + " changed, paused at operation " +
                   std::to_string(k));
      ASSERT_GT(k, 0);
      TempDir board;
      WriteTree(board.path(), before);
      RunningTool run(QLUSER_UNDO_FAULTY_EXE, board.path(), {"pause", std::to_string(k)},
                      {});
      ASSERT_TRUE(run.WaitUntilStopped());
      Tree changed = before;
      changed[c.file][c.offset] ^= 0x20;
      std::fstream(board.path() / c.file, std::ios::binary | std::ios::in | std::ios::out)
          << changed[c.file];
      run.Continue();
      ToolResult r = run.Wait();
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("changed while qluser was undoing"), std::string::npos)
          << r.err;
      EXPECT_EQ(TreeDiff(changed, ReadTree(board.path())), "");
    }
  }
  // The byte nothing decides on, changed before the write: the undo goes
  // through, and the old-layout file holds the change.
  TempDir board;
  WriteTree(board.path(), before);
  RunningTool run(QLUSER_UNDO_FAULTY_EXE, board.path(),
                  {"pause", std::to_string(pauses[1])}, {});
  ASSERT_TRUE(run.WaitUntilStopped());
  std::string users_old = kUsed.old_file;
  users_old[1567 + 1000] ^= 0x20;
  std::fstream(board.path() / "USERS.OLD",
               std::ios::binary | std::ios::in | std::ios::out)
      << users_old;
  run.Continue();
  ToolResult r = run.Wait();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  Tree after = ReadTree(board.path());
  EXPECT_EQ(after["USERS.DAT"][1567 + 1000], users_old[1567 + 1000]);
}

}  // namespace
}  // namespace ql::user::testing
