// The real qluser --undo, run in a DATA directory of its own: the old layout
// back, exactly where the board was not used, and what the new board
// changed carried back where it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/le.h"
#include "qluser/crc32.h"
#include "qluser/records.h"
#include "tests/qluser/user_files.h"
#include "tests/support/tool_run.h"

namespace ql::user::testing {
namespace {

using namespace ::ql::testing;

// Runs the real tool on temporary directories and judges it by exit status, both output streams
// and the files it leaves. A case writes its board with WriteTree, runs the tool and compares
// ReadTree with the expected Tree, so a stray file fails a test just as a wrong byte does. Undo
// starts the runs that only undo; conversions, plain runs and checks call RunTool directly.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

ToolResult Undo(const TempDir& board, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--undo"};
  args.insert(args.end(), more.begin(), more.end());
  return RunTool(QLUSER_EXE, board.path(), args);
}

// For every file the conversion completes on: convert, undo, and the
// original is back byte for byte with no other file; a later plain run
// converts it again.
TEST(QluserUndo, AConversionUndoneGivesBackTheOriginalByteForByte) {
  std::string every_length = OldUsersFile(256, 0);
  // One record for each value a length byte can take: record 200 claims a Date2 of 200 characters,
  // though an MM/DD/YY text has eight. The undo has to bring such bytes back as they were, not as
  // a tidy date text.
  for (size_t length = 0; length < 256; ++length)
    every_length[length * old_user::kSize + old_user::kDate2] = static_cast<char>(length);
  // An old record is 1,567 bytes, so 1,566 is the longest file without a whole one. 512 old
  // records make 802,304 bytes, which is also 1,567 new records of 512 bytes: the size alone does
  // not tell the layouts apart, and the conversion is given --old-layout.
  const struct {
    const char* what;
    std::string old_file;
  } cases[] = {
      {"an empty user file", ""},
      {"only a partial record", OldUsersFile(0, 1566)},
      {"three records and a partial one", OldUsersFile(3, 100)},
      {"one record", OldUsersFile(1, 0)},
      {"512 records, also 1,567 of 512 bytes", OldUsersFile(512, 0)},
      {"every length byte of a date text", every_length},
      {"all zero", std::string(5 * old_user::kSize, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir board;
    WriteTree(board.path(), {{"USERS.DAT", c.old_file}});
    ToolResult convert = RunTool(QLUSER_EXE, board.path(), {"--old-layout"});
    ASSERT_EQ(convert.exit_status, 0) << convert.err;
    const Tree converted = ReadTree(board.path());
    ASSERT_EQ(converted.count("QLUSER.UPG"), 1u);

    ToolResult undo = Undo(board);
    EXPECT_EQ(undo.exit_status, 0) << undo.err;
    EXPECT_EQ(undo.out, "");
    EXPECT_TRUE(Has(undo.err, "byte for byte")) << undo.err;
    // Just one file may remain: a USERS.OLD, QLUSER.UPG or USERS.NEW left behind would show in the
    // difference.
    EXPECT_EQ(TreeDiff({{"USERS.DAT", c.old_file}}, ReadTree(board.path())), "");

    ToolResult again = RunTool(QLUSER_EXE, board.path(), {"--old-layout"});
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_EQ(TreeDiff(converted, ReadTree(board.path())), "");
  }
}

// A used board comes back as built field by field in the old layout; the
// new file stays as USERS.NEW.
TEST(QluserUndo, WhatTheNewBoardChangedIsCarriedBack) {
  for (bool add_user : {false, true}) {
    for (bool change_text : {false, true}) {
      SCOPED_TRACE(std::string(add_user ? "a user added" : "no user added") +
                   (change_text ? ", a HashedText changed" : ""));
      const UsedBoard used = MakeUsedBoard(add_user, change_text);
      const Tree before = {{"USERS.DAT", used.new_file}, {"USERS.OLD", used.old_file}};
      TempDir board;
      WriteTree(board.path(), before);
      // The new file holds only a checksum of a HashedText, and an added user never had an old
      // one, so either change leaves a record with no text to restore. Only the combination with
      // neither goes through without --random-texts.
      const bool needs_random = add_user || change_text;
      if (needs_random) {
        // Refused by default, each user listed, nothing changed.
        ToolResult refused = Undo(board);
        EXPECT_EQ(refused.exit_status, 1);
        EXPECT_EQ(refused.out, "");
        if (change_text) {
          EXPECT_TRUE(Has(refused.err,
                          "record 1 (User 1): its HashedText changed since "
                          "the conversion: no old HashedText"))
              << refused.err;
        }
        // Records count from 0: the three old ones are 0 to 2, so the added user is record 3.
        if (add_user) {
          EXPECT_TRUE(Has(refused.err,
                          "record 3 (Newcomer): added by the new board: no "
                          "old HashedText"))
              << refused.err;
        }
        EXPECT_TRUE(Has(refused.err, "qluser --undo --random-texts")) << refused.err;
        EXPECT_EQ(TreeDiff(before, ReadTree(board.path())), "");
      }
      // After a refusal this run starts from the directory the refused one left, so that one must
      // not have touched it.
      ToolResult undo = needs_random ? Undo(board, {"--random-texts"}) : Undo(board);
      ASSERT_EQ(undo.exit_status, 0) << undo.err;
      EXPECT_EQ(undo.out, "");
      Tree after = ReadTree(board.path());
      ASSERT_EQ(after.size(), 2u);
      EXPECT_EQ(after["USERS.NEW"], used.new_file);
      bool all_random = false;
      // Random texts have no expected value, so those of the listed records are zeroed before the
      // comparison with `undone`, which has zeros there too; all_random reports whether each
      // really was a random text.
      std::string restored =
          WithoutTexts(after["USERS.DAT"], used.random_texts, &all_random);
      EXPECT_TRUE(all_random);
      EXPECT_TRUE(restored == used.undone);
      for (size_t record : used.random_texts) {
        EXPECT_TRUE(Has(undo.err, "record " + std::to_string(record) + " (")) << undo.err;
      }
      EXPECT_TRUE(Has(undo.err, "the new file is kept as USERS.NEW")) << undo.err;

      // While USERS.NEW is there, a plain run refuses and says why.
      ToolResult plain = RunTool(QLUSER_EXE, board.path());
      EXPECT_EQ(plain.exit_status, 1);
      EXPECT_EQ(plain.out, kNotDataDirectory);
      EXPECT_TRUE(Has(plain.err, "qluser --undo again")) << plain.err;
      EXPECT_EQ(TreeDiff(after, ReadTree(board.path())), "");
    }
  }
}

TEST(QluserUndo, TwoUndosGiveTwoTextsNobodyKnows) {
  const UsedBoard used = MakeUsedBoard(false, true);
  std::string texts[2];
  for (std::string& text : texts) {
    TempDir board;
    WriteTree(board.path(), {{"USERS.DAT", used.new_file}, {"USERS.OLD", used.old_file}});
    ASSERT_EQ(Undo(board, {"--random-texts"}).exit_status, 0);
    // Record 1 starts one old record into the file; the piece taken is its HashedText with the
    // length byte in front. Both boards start out the same, so the difference can only come from
    // the undo itself.
    text = ReadTree(board.path())["USERS.DAT"].substr(
        old_user::kSize + old_user::kHashedText, old_user::kHashedTextCapacity + 1);
  }
  EXPECT_NE(texts[0], texts[1]);
}

// Every value the old layout cannot hold refuses the undo, listing the
// record; nothing is changed.
TEST(QluserUndo, RefusesWhatTheOldLayoutCannotHold) {
  const std::string old_file = OldUsersFile(3, 100);
  const std::string new_file = NewUsersFile(old_file);
  struct Case {
    const char* what;
    std::string users;
    std::string users_old;
    std::string err;
  };
  // Each call changes its own copy of new_file, so the cases stay independent. The write is four
  // bytes wide: for the two-byte Word15 it overwrites the two bytes after the field as well.
  auto changed = [&](size_t record, size_t offset, uint32_t value) {
    std::string f = new_file;
    PutU32(reinterpret_cast<uint8_t*>(f.data()) + record * user::kSize, offset, value);
    return f;
  };
  // The sizes are picked to reach one refusal each. Two of three new records are too few for
  // USERS.OLD, whose partial record is not counted. 3 * 1024 bytes of the old file are 6 whole new
  // records, more than the 3 old users, so the size and count checks pass and the contents have to
  // give the file away.
  const Case cases[] = {
      {"a widened field above its old range", changed(2, user::kWord15, 300), old_file,
       "record 2 (User 2): Word15 is 300, above the 255 its old field holds"},
      {"a date that no date text gives", changed(1, user::kDate3, 0), old_file,
       "record 1 (User 1): Date3 is 0, which no MM/DD/YY date text gives"},
      {"fewer users than USERS.OLD", new_file.substr(0, 2 * user::kSize), old_file,
       "USERS.DAT holds fewer users (2) than USERS.OLD (3)"},
      {"not a whole number of new records", new_file + "x", old_file,
       "not a whole number of 512-byte records"},
      {"USERS.DAT in the old layout", old_file.substr(0, 3 * 1024), old_file,
       "does not read as converted user records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree before = {{"USERS.DAT", c.users}, {"USERS.OLD", c.users_old}};
    TempDir board;
    WriteTree(board.path(), before);
    // With --random-texts a HashedText without an old text would not stop the run, so the refusal
    // has to come from what the case set up.
    ToolResult undo = Undo(board, {"--random-texts"});
    EXPECT_EQ(undo.exit_status, 1);
    EXPECT_EQ(undo.out, "");
    EXPECT_TRUE(Has(undo.err, c.err)) << undo.err;
    EXPECT_TRUE(Has(undo.err, "nothing was changed")) << undo.err;
    EXPECT_EQ(TreeDiff(before, ReadTree(board.path())), "");
  }
}

TEST(QluserUndo, RefusesWhatIsNotAConvertedBoard) {
  const std::string old_file = OldUsersFile(3, 100);
  const std::string new_file = NewUsersFile(old_file);
  // File names alone do not decide the last two cases. USERS.DAT with USERS.NEW and USERS.OLD is
  // also how an undo stops before removing USERS.OLD, and USERS.DAT with USERS.NEW how an exact
  // one stops before removing USERS.NEW; FinishesWhatAnEarlierUndoLeft expects both to be
  // finished. Here the contents do not match such a stop, so the undo must refuse.
  const struct {
    const char* what;
    Tree board;
    const char* err;
  } cases[] = {
      {"never converted", {{"USERS.DAT", old_file}}, "USERS.OLD not found"},
      {"only USERS.OLD",
       {{"USERS.OLD", old_file}},
       "USERS.DAT not found beside USERS.OLD"},
      {"a conversion left unfinished",
       {{"USERS.OLD", old_file}, {"QLUSER.TMP", "x"}},
       "run qluser to complete that conversion first"},
      {"USERS.DAT in two letter cases",
       {{"USERS.DAT", new_file}, {"users.dat", new_file}, {"USERS.OLD", old_file}},
       "USERS.DAT"},
      // Converted again, and an earlier undo's USERS.NEW put back beside:
      // USERS.OLD must not be taken for spent.
      {"converted, and USERS.NEW beside",
       {{"USERS.DAT", new_file}, {"USERS.NEW", new_file}, {"USERS.OLD", old_file}},
       "USERS.DAT is not what an undo makes of USERS.NEW"},
      {"an undo done, its USERS.NEW kept",
       {{"USERS.DAT", old_file}, {"USERS.NEW", "kept"}},
       "USERS.NEW is the new file an earlier undo kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A file system that ignores letter case cannot hold both USERS.DAT and users.dat, so such a
    // board is skipped there.
    if (!HostCanHold(c.board)) continue;
    TempDir board;
    WriteTree(board.path(), c.board);
    ToolResult undo = Undo(board);
    EXPECT_EQ(undo.exit_status, 1);
    EXPECT_EQ(undo.out, "");
    EXPECT_TRUE(Has(undo.err, c.err)) << undo.err;
    EXPECT_EQ(TreeDiff(c.board, ReadTree(board.path())), "");
  }
}

// Each state an undo can stop in, finished by one more undo; a plain run
// that finds one says to run the undo again.
TEST(QluserUndo, FinishesWhatAnEarlierUndoLeft) {
  // No added user and no changed HashedText: the undo needs no random texts, and its result can be
  // compared byte for byte.
  const UsedBoard used = MakeUsedBoard(false, false);
  const std::string old_file = OldUsersFile(3, 100);
  const std::string new_file = NewUsersFile(old_file);
  const Tree carried = {{"USERS.DAT", used.undone}, {"USERS.NEW", used.new_file}};
  // The cases follow the order of the commit: the new file moves aside to USERS.NEW, the
  // old-layout file takes the name USERS.DAT, then the spent file goes. That is USERS.OLD when
  // changes were carried back, and USERS.NEW when the undo was exact. The "x" in QLUNDO.TMP is no
  // user file, so the expected result can only be reached by writing the contents afresh.
  const struct {
    const char* what;
    Tree board;
    Tree after;
  } cases[] = {
      {"stopped before the commit",
       {{"USERS.DAT", used.new_file}, {"USERS.OLD", used.old_file}, {"QLUNDO.TMP", "x"}},
       carried},
      {"stopped with the new file aside",
       {{"USERS.NEW", used.new_file}, {"USERS.OLD", used.old_file}, {"QLUNDO.TMP", "x"}},
       carried},
      {"stopped with the new file aside, nothing written yet",
       {{"USERS.NEW", used.new_file}, {"USERS.OLD", used.old_file}},
       carried},
      {"stopped before removing USERS.OLD",
       {{"USERS.DAT", used.undone},
        {"USERS.NEW", used.new_file},
        {"USERS.OLD", used.old_file}},
       carried},
      {"exact, stopped with the new file aside",
       {{"USERS.NEW", new_file}, {"USERS.OLD", old_file}},
       {{"USERS.DAT", old_file}}},
      {"exact, stopped before removing USERS.NEW",
       {{"USERS.DAT", old_file}, {"USERS.NEW", new_file}},
       {{"USERS.DAT", old_file}}},
  };
  // The mark of the conversion may still be there, or gone already: the
  // undo removes it before it removes the spent file.
  const std::string mark = ConvertedBoard(old_file).at("QLUSER.UPG");
  for (const auto& c : cases) {
    for (bool marked : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (marked ? ", the mark there" : ""));
      Tree before = c.board;
      if (marked) before["QLUSER.UPG"] = mark;
      TempDir board;
      WriteTree(board.path(), before);
      ToolResult plain = RunTool(QLUSER_EXE, board.path());
      EXPECT_EQ(plain.exit_status, 1);
      EXPECT_EQ(plain.out, kNotDataDirectory);
      EXPECT_TRUE(Has(plain.err, "run qluser --undo again")) << plain.err;
      EXPECT_EQ(TreeDiff(before, ReadTree(board.path())), "");

      ToolResult undo = Undo(board);
      EXPECT_EQ(undo.exit_status, 0) << undo.err;
      EXPECT_EQ(undo.out, "");
      // No expected tree holds QLUSER.UPG, so the undo must remove a mark that is still there and
      // also manage without one.
      EXPECT_EQ(TreeDiff(c.after, ReadTree(board.path())), "");
    }
  }
}

// An undo stopped with the new file aside that can no longer go through
// puts the converted board back as it was.
TEST(QluserUndo, AnUnfinishedUndoThatIsRefusedPutsTheConvertedBoardBack) {
  // The added user has no old HashedText and the option is not given, so the undo is refused.
  // Unlike the other refusals it does not leave the files as found: USERS.NEW gets its name
  // USERS.DAT back and QLUNDO.TMP goes, which gives the ordinary converted board again.
  const UsedBoard used = MakeUsedBoard(true, false);
  TempDir board;
  WriteTree(
      board.path(),
      {{"USERS.NEW", used.new_file}, {"USERS.OLD", used.old_file}, {"QLUNDO.TMP", "x"}});
  ToolResult undo = Undo(board);
  EXPECT_EQ(undo.exit_status, 1);
  EXPECT_TRUE(Has(undo.err, "record 3 (Newcomer)")) << undo.err;
  EXPECT_EQ(TreeDiff({{"USERS.DAT", used.new_file}, {"USERS.OLD", used.old_file}},
                     ReadTree(board.path())),
            "");
}

TEST(QluserUndo, CheckSaysWhatAnUndoWouldDoAndChangesNothing) {
  const UsedBoard used = MakeUsedBoard(true, true);
  const std::string old_file = OldUsersFile(3, 100);
  // The exit status tells whether the undo would go through with the same options: the used board
  // gives 1 without --random-texts and 0 with it. Its four records split into 1 exact and 3
  // carried back; of those 3, records 1 and 3 lack an old HashedText, and record 3 is also the one
  // added.
  const struct {
    const char* what;
    Tree board;
    std::vector<std::string> args;
    int exit_status;
    std::vector<std::string> lines;
  } cases[] = {
      {"an unused board",
       {{"USERS.DAT", NewUsersFile(old_file)}, {"USERS.OLD", old_file}},
       {},
       0,
       {"An undo would give back USERS.OLD as it is, all 3 users exactly, and remove the "
        "new USERS.DAT: no other file is left.\n"}},
      {"a used board",
       {{"USERS.DAT", used.new_file}, {"USERS.OLD", used.old_file}},
       {},
       1,
       {"problem: record 1 (User 1): its HashedText changed since the conversion: no old "
        "HashedText to give back\n",
        "problem: record 3 (Newcomer): added by the new board: no old HashedText to give "
        "back\n",
        "note: 1 record would come back exactly, 3 records carried back (1 added by the "
        "new board, 2 with no old HashedText), 0 could not be carried back\n",
        "A run would not start: 3 problems above; nothing was changed.\n"}},
      {"a used board, with random texts",
       {{"USERS.DAT", used.new_file}, {"USERS.OLD", used.old_file}},
       {"--random-texts"},
       0,
       {"note: record 1 (User 1): its HashedText changed since the conversion: an undo "
        "gives it a random HashedText\n",
        "An undo would give back 1 user exactly and carry 3 users back with what the new "
        "board changed (1 of them added by it, 2 given random HashedTexts), keeping the "
        "new USERS.DAT as USERS.NEW.\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir board;
    WriteTree(board.path(), c.board);
    // TreeDiff cannot see a file rewritten with its own bytes, so stamps taken before the run are
    // compared with those after it.
    const Stamps stamps = ReadStamps(board.path());
    std::vector<std::string> args = {"--check", "--undo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult check = RunTool(QLUSER_EXE, board.path(), args);
    EXPECT_EQ(check.exit_status, c.exit_status) << check.err;
    const std::string out = OperatorText(check.out);
    // A check reports on standard output, which a real undo leaves empty. Each expected line is
    // looked for on its own, so their order is not tested.
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(out, line)) << out;
    EXPECT_EQ(TreeDiff(c.board, ReadTree(board.path())), "");
    EXPECT_TRUE(stamps == ReadStamps(board.path()));
  }
}

TEST(QluserUndo, OptionsThatDoNotGoTogetherChangeNothing) {
  const std::string old_file = OldUsersFile(1, 0);
  // An unused converted board, which --undo alone would take back, so only the options can be the
  // reason for the refusal.
  const Tree before = {{"USERS.DAT", NewUsersFile(old_file)}, {"USERS.OLD", old_file}};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--random-texts"},
        std::vector<std::string>{"--undo", "--old-layout"}}) {
    TempDir board;
    WriteTree(board.path(), before);
    ToolResult r = RunTool(QLUSER_EXE, board.path(), args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(Has(r.err, "nothing was changed")) << r.err;
    EXPECT_EQ(TreeDiff(before, ReadTree(board.path())), "");
  }
}

}  // namespace
}  // namespace ql::user::testing
