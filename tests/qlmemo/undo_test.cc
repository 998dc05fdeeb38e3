// qlmemo --undo run as an operator runs it: upgrade, undo, and every file
// compared byte for byte; killed or failed at each of its operations, one
// rerun of the undo finishes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qlmemo/descriptions.h"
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
      {"a description on the new board with text on line 6",
       [](Tree& t) {
         t["extended.dat"].replace(3 * extended::kSize, extended::kSize,
                                   NewRecord({"a", "", "", "", "", "sixth"}));
       },
       "UPLOADS.DIR, entry 0: its description (record 3) has text on lines 6, which "
       "an old record cannot hold"},
      {"an earlier undo's kept file", [](Tree& t) { t["extended.new"] = ""; },
       "extended.new, the upgraded descriptions an earlier undo kept, is there"},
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

// A board the new board used: every description it held comes back, each
// entry pointing at its old record where its description is still the
// upgrade's conversion of it, else at a record carried back after the old
// ones; the upgraded file is kept as extended.new.
TEST_F(QlmemoUndo, AUsedBoardComesBackWithEveryDescriptionItHeld) {
  const Tree board = Boards()[4].second;  // the small board
  ASSERT_EQ(Upgrade(board).exit_status, 0);
  Tree used = After();
  std::string& ext = used["extended.dat"];
  const int32_t upload = static_cast<int32_t>(ext.size() / extended::kSize);
  ext += NewRecord({"uploaded", "on the new board"});
  ext.replace(2 * extended::kSize, extended::kSize, NewRecord({"edited"}));
  std::string& general = used["GENERAL.DIR"];
  // An upload, a deletion, an entry moved in from another base, and the
  // base sorted (here: reversed).
  general += Entry(upload, 200);
  general.erase(5 * dir_entry::kSize, dir_entry::kSize);
  general += used["AREAS/UPLOADS.DIR"].substr(0, dir_entry::kSize);
  used["AREAS/UPLOADS.DIR"].erase(0, dir_entry::kSize);
  std::string sorted;
  for (size_t at = general.size(); at > 0; at -= dir_entry::kSize) {
    sorted += general.substr(at - dir_entry::kSize, dir_entry::kSize);
  }
  general = sorted;
  WriteTree(dir_.path(), used);

  ToolResult check = CheckUndo();
  EXPECT_EQ(check.exit_status, 0) << check.out;
  EXPECT_NE(check.out.find(", carry 2 back (0 of them cut to four lines)"),
            std::string::npos)
      << check.out;
  ToolResult undo = Undo();
  ASSERT_EQ(undo.exit_status, 0) << undo.out << undo.err;
  Tree after = After();
  EXPECT_EQ(after["extended.new"], used["extended.dat"]);
  EXPECT_EQ(after["fbases.dat"], board.at("fbases.dat"));
  for (const char* gone :
       {"extended.bak", "extptr.bak", "qlmemo.unj", "qlmemo.unp", "qlmemo.unc"}) {
    EXPECT_EQ(after.count(gone), 0u) << gone;
  }
  const std::string& old_ext = board.at("extended.dat");
  const std::string& restored = after["extended.dat"];
  EXPECT_EQ(restored.substr(0, old_ext.size()), old_ext);
  EXPECT_EQ(restored.size(), old_ext.size() + 2 * old_extended::kSize);
  // Every entry as the new board left it but for its pointer, and its
  // description, read as the upgrade reads it, the one it held there.
  for (const char* dir : {"GENERAL.DIR", "EMPTY.DIR", "AREAS/UPLOADS.DIR"}) {
    SCOPED_TRACE(dir);
    const std::string& before = used[dir];
    const std::string& now = after[dir];
    ASSERT_EQ(now.size(), before.size());
    for (size_t e = 0; e * dir_entry::kSize < now.size(); ++e) {
      SCOPED_TRACE("entry " + std::to_string(e));
      std::string a = before.substr(e * dir_entry::kSize, dir_entry::kSize);
      std::string b = now.substr(e * dir_entry::kSize, dir_entry::kSize);
      const int32_t was = PointerOf(before, e), is = PointerOf(now, e);
      EXPECT_EQ(a.replace(dir_entry::kDescPointer, 4, 4, '\0'),
                b.replace(dir_entry::kDescPointer, 4, 4, '\0'));
      if (was == -1) {
        EXPECT_EQ(is, -1);
        continue;
      }
      ASSERT_GE(is, 0);
      ASSERT_LE((static_cast<size_t>(is) + 1) * old_extended::kSize, restored.size());
      uint8_t converted[extended::kSize];
      BuildExtendedRecord(Bytes(restored) + static_cast<size_t>(is) * old_extended::kSize,
                          converted);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(converted), extended::kSize),
                used["extended.dat"].substr(static_cast<size_t>(was) * extended::kSize,
                                            extended::kSize));
    }
  }
}

// Lines 5 to 9 cannot be carried back: refused by default, listed; with
// --cut-lines carried back cut, each cut told, the whole kept in
// extended.new.
TEST_F(QlmemoUndo, LinesFiveToNineAreCutOnlyWhenTheOperatorSaysSo) {
  const Tree board = Boards()[2].second;
  ASSERT_EQ(Upgrade(board).exit_status, 0);
  Tree used = After();
  used["extended.dat"].replace(
      0, extended::kSize, NewRecord({"one", "", "", "", "five", "", "", "", "nine"}));
  WriteTree(dir_.path(), used);
  ToolResult refused = Undo();
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("GENERAL.DIR, entry 0: its description (record 0) has text "
                             "on lines 5, 9, which an old record cannot hold"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(TreeDiff(used, WithoutLeftLock(After())), "");
  ToolResult cut = RunTool(QLMEMO_EXE, dir_.path(), {"--undo", "--cut-lines"});
  EXPECT_EQ(cut.exit_status, 0) << cut.err;
  EXPECT_NE(cut.err.find("GENERAL.DIR, entry 0: its description (record 0) has text on "
                         "lines 5, 9, which an old record cannot hold: carried back "
                         "without them"),
            std::string::npos)
      << cut.err;
  Tree after = After();
  EXPECT_EQ(after["extended.new"], used["extended.dat"]);
  const std::string& old_ext = board.at("extended.dat");
  EXPECT_EQ(after["extended.dat"],
            old_ext + OldRecord({Line("one"), Line(""), Line(""), Line("")}));
  EXPECT_EQ(PointerOf(after["GENERAL.DIR"], 0),
            static_cast<int32_t>(old_ext.size() / old_extended::kSize));
}

// Every file of an upgraded board cut short: the undo either refuses,
// changing nothing, or completes, leaving none of its own files, the
// backup's or the upgrade's, and every description the board held.
TEST_F(QlmemoUndo, ACutFileIsRefusedOrUndoneWithNothingLost) {
  ASSERT_EQ(Upgrade(SmallBoard()).exit_status, 0);
  const Tree upgraded = After();
  for (const auto& [name, bytes] : upgraded) {
    if (name.ends_with("/") || bytes.empty()) continue;
    for (size_t size : {size_t{0}, size_t{1}, bytes.size() / 2, bytes.size() - 1}) {
      SCOPED_TRACE(name + " cut to " + std::to_string(size));
      Tree cut = upgraded;
      cut[name].resize(size);
      WriteTree(dir_.path(), cut);
      ToolResult check = CheckUndo();
      ToolResult undo = Undo();
      ASSERT_EQ(undo.signal, 0);
      EXPECT_EQ(check.exit_status == 0, undo.exit_status == 0)
          << check.out << undo.out << undo.err;
      Tree after = WithoutLeftLock(After());
      if (undo.exit_status != 0) {
        EXPECT_NE(undo.err, "");
        EXPECT_EQ(TreeDiff(cut, after), "");
        continue;
      }
      for (const char* gone : {"extended.bak", "extptr.bak", "qlmemo.unj", "qlmemo.unp",
                               "qlmemo.unc", "newext.dat"}) {
        EXPECT_EQ(after.count(gone), 0u) << gone;
      }
      EXPECT_EQ(after["extended.dat"].substr(0, cut["extended.bak"].size()),
                cut["extended.bak"]);
      if (after["extended.dat"].size() > cut["extended.bak"].size()) {
        EXPECT_EQ(after["extended.new"], cut["extended.dat"]);
      }
    }
  }
}

// A plain run that finds an unfinished undo leaves it alone and says what
// finishes it.
TEST_F(QlmemoUndo, APlainRunRefusesAnUnfinishedUndo) {
  ASSERT_EQ(Upgrade(LargeBoard()).exit_status, 0);
  Tree state = After();
  state["qlmemo.unj"] = std::string(72, 'u');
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
class QlmemoUndoFaults : public ::testing::TestWithParam<bool> {
 protected:
  // Unused, the undo gives back the board as it was; used (an upload and an
  // edit), it carries two descriptions back and keeps extended.new.
  void SetUp() override {
    const Tree board = LargeBoard();
    WriteTree(dir_.path(), board);
    ASSERT_EQ(RunTool(QLMEMO_EXE, dir_.path()).exit_status, 0);
    upgraded_ = ReadTree(dir_.path());
    if (GetParam()) {
      std::string& ext = upgraded_["extended.dat"];
      const int32_t upload = static_cast<int32_t>(ext.size() / extended::kSize);
      ext += NewRecord({"uploaded"});
      ext.replace(7 * extended::kSize, extended::kSize, NewRecord({"edited"}));
      upgraded_["BIG.DIR"] += Entry(upload, 7);
    }
    WriteTree(dir_.path(), upgraded_);
    ASSERT_EQ(RunTool(QLMEMO_EXE, dir_.path(), {"--undo"}).exit_status, 0);
    board_ = ReadTree(dir_.path());
    if (!GetParam()) {
      ASSERT_EQ(TreeDiff(board, board_), "");
    }
    ops_ = CountOperations(QLMEMO_UNDO_FAULTY_EXE, upgraded_);
    ASSERT_GT(ops_, 10);
  }
  // The upgraded board, but for a plan, a torn commit record and a lock
  // that a stop before the commit may leave.
  bool Untouched(Tree after) const {
    after = WithoutLeftLock(after);
    after.erase("qlmemo.unp");
    after.erase("qlmemo.unc");
    if (!Committed(after)) after.erase("qlmemo.unj");
    return after == upgraded_;
  }
  static bool Committed(const Tree& after) {
    auto journal = after.find("qlmemo.unj");
    return journal != after.end() && journal->second.size() == 72;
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

TEST_P(QlmemoUndoFaults, KilledAtAnyOperationOneRerunFinishesTheUndo) {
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

TEST_P(QlmemoUndoFaults, FailedOperationNeverPassesForSuccessAndIsFinishedByARerun) {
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

// Killed while re-pointing, then the board changed: the rerun finds an
// entry that holds neither its pointer before the undo nor the one it gets,
// and refuses, changing nothing more.
TEST_P(QlmemoUndoFaults, ABoardChangedAfterAnInterruptionIsRefused) {
  const std::vector<std::string> log = Operations(QLMEMO_UNDO_FAULTY_EXE, upgraded_);
  const int recorded = OperationNamed(log, "syncdir qlmemo.unj");
  ASSERT_GT(recorded, 0);
  int k = 0;
  for (size_t i = static_cast<size_t>(recorded); i < log.size() && k == 0; ++i) {
    if (log[i].rfind("write ", 0) == 0) k = static_cast<int>(i + 1);
  }
  ASSERT_GT(k, 0);
  WriteTree(dir_.path(), upgraded_);
  ASSERT_TRUE(
      RunTool(QLMEMO_UNDO_FAULTY_EXE, dir_.path(), {"crash", std::to_string(k)}).killed);
  Tree stopped = WithoutLeftLock(ReadTree(dir_.path()));
  // The last entry of the last directory file, not yet re-pointed, now
  // points at another record.
  std::string& dir = stopped["AREAS/UPLOADS.DIR"];
  const size_t last = dir.size() / dir_entry::kSize - 1;
  ASSERT_NE(PointerOf(dir, last), -1);
  PutLongint(reinterpret_cast<uint8_t*>(dir.data()),
             last * dir_entry::kSize + dir_entry::kDescPointer, 1);
  WriteTree(dir_.path(), stopped);
  ToolResult rerun = RunTool(QLMEMO_EXE, dir_.path(), {"--undo"});
  EXPECT_EQ(rerun.exit_status, 1);
  EXPECT_NE(rerun.err.find("the board changed during the undo (AREAS\\Uploads.DIR, "
                           "entry " +
                           std::to_string(last) + ": its pointer changed)"),
            std::string::npos)
      << rerun.err;
  EXPECT_EQ(TreeDiff(stopped, WithoutLeftLock(ReadTree(dir_.path()))), "");
}

INSTANTIATE_TEST_SUITE_P(Boards, QlmemoUndoFaults, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Used" : "Unused";
                         });

}  // namespace
}  // namespace ql::memo
