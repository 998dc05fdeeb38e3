// The upgrader run as an operator runs it: the real executable in a DATA
// directory, every file compared byte for byte afterwards.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/host_env.h"
#include "tests/qlmemo/board.h"
#include "tests/support/tool_run.h"

namespace ql::memo {
namespace {

using namespace ::ql::memo::testing;
using namespace ::ql::testing;

// Old records with lines that show every rule: junk past a length, a length
// above 50, empty lines.
const std::string kOld0 = OldRecord({Line("zero", -1, '#'), Line("one")});
const std::string kOld1 =
    OldRecord({Line(std::string(55, 'x'), 55), Line(""), Line("c")});
const std::string kOld2 = OldRecord({});
const std::string kOld3 = OldRecord({Line("never pointed at")});
const std::string kNew0 = NewRecord({"zero", "one"});
const std::string kNew1 = NewRecord({std::string(50, 'x'), "", "c"});
const std::string kNew2 = NewRecord({});

// Two bases: GENERAL with a shared pointer and an entry without one, UPLOADS
// with one entry.
Tree TwoBases() {
  return {
      {"fbases.dat", FileBase("GENERAL") + FileBase("UPLOADS")},
      {"GENERAL.DIR", Cat({Entry(2, 1), Entry(-1, 2), Entry(0, 3), Entry(2, 4)})},
      {"UPLOADS.DIR", Entry(1, 5)},
      {"extended.dat", Cat({kOld0, kOld1, kOld2, kOld3})},
  };
}

class QlmemoRun : public ::testing::Test {
 protected:
  ToolResult Run(const Tree& board) {
    WriteTree(dir_.path(), board);
    return RunTool(QLMEMO_EXE, dir_.path());
  }
  Tree After() { return ReadTree(dir_.path()); }

  TempDir dir_;
};

TEST_F(QlmemoRun, UpgradesEveryDescriptionAndRepointsInWalkOrder) {
  Tree board = TwoBases();
  ToolResult r = Run(board);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out,
            kBanner + kConverting + DirLine("GENERAL") + DirLine("UPLOADS") + kCompleted);
  EXPECT_EQ(r.err, "");
  Tree expected = {
      {"fbases.dat", board["fbases.dat"]},
      {"GENERAL.DIR", Cat({Entry(0, 1), Entry(-1, 2), Entry(1, 3), Entry(2, 4)})},
      {"UPLOADS.DIR", Entry(3, 5)},
      // Shared pointers get separate, equal records; record 3 is dropped.
      {"extended.dat", Cat({kNew2, kNew0, kNew2, kNew1})},
      {"extended.bak", board["extended.dat"]},
      // The way back: the old pointer of each new record.
      {"extptr.bak", OldPointers({2, 0, 2, 1})},
      {"qlmemo.upg", MarkAfterRun(kQlmemoMark, "2 bases, 5 entries, 4 descriptions")},
  };
  EXPECT_EQ(TreeDiff(expected, After()), "");
}

TEST_F(QlmemoRun, EdgeBoards) {
  struct Case {
    const char* what;
    Tree board;
    std::string out;
    Tree changed;  // files that differ after the run; "extended.bak" is always the old
                   // file
    const char* records;  // what the mark of the upgrade counts
  };
  const std::string old_ext = Cat({kOld0, kOld1});
  const Case cases[] = {
      {"no file bases and no descriptions",
       {{"fbases.dat", ""}, {"extended.dat", ""}},
       kBanner + kConverting + kCompleted,
       {{"extended.dat", ""}, {"extptr.bak", ""}},
       "0 bases, 0 entries, 0 descriptions"},
      {"an empty directory file",
       {{"fbases.dat", FileBase("EMPTY") + FileBase("GENERAL")},
        {"EMPTY.DIR", ""},
        {"GENERAL.DIR", Entry(1)},
        {"extended.dat", old_ext}},
       kBanner + kConverting + DirLine("EMPTY") + DirLine("GENERAL") + kCompleted,
       {{"GENERAL.DIR", Entry(0)},
        {"extended.dat", kNew1},
        {"extptr.bak", OldPointers({1})}},
       "2 bases, 1 entry, 1 description"},
      {"no pointers at all",
       {{"fbases.dat", FileBase("GENERAL")},
        {"GENERAL.DIR", Entry(-1, 1) + Entry(-1, 2)},
        {"extended.dat", old_ext}},
       kBanner + kConverting + DirLine("GENERAL") + kCompleted,
       {{"extended.dat", ""}, {"extptr.bak", ""}},
       "1 base, 2 entries, 0 descriptions"},
      {"names in any letter case, directory file in DirPath",
       {{"FBASES.DAT", FileBase("General", "files\\Area1\\", 4)},
        {"FILES/AREA1/general.dir", Entry(0)},
        {"Extended.Dat", old_ext}},
       kBanner + kConverting + DirLine("General") + kCompleted,
       {{"FILES/AREA1/general.dir", Entry(0)},
        {"extended.dat", kNew0},
        {"extptr.bak", OldPointers({0})}},
       "1 base, 1 entry, 1 description"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolResult r = Run(c.board);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, c.out);
    Tree expected = c.board;
    for (auto it = expected.begin(); it != expected.end();) {
      if (::strcasecmp(it->first.c_str(), "extended.dat") == 0) {
        expected["extended.bak"] = it->second;
        it = expected.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [name, bytes] : c.changed) expected[name] = bytes;
    expected["qlmemo.upg"] = MarkAfterRun(kQlmemoMark, c.records);
    for (const auto& [name, bytes] : c.board) {
      if (name.find('/') != std::string::npos) {
        expected[name.substr(0, name.find('/') + 1)] = "";
        expected[name.substr(0, name.rfind('/') + 1)] = "";
      }
    }
    EXPECT_EQ(TreeDiff(expected, After()), "");
  }
}

// Every stop before the upgrade is committed leaves the board exactly as it
// was: the "newext.dat" it began is removed again.
TEST_F(QlmemoRun, StopsChangeNothing) {
  struct Case {
    const char* what;
    void (*spoil)(Tree&);
    std::string out;
    int exit_status;
  };
  const std::string walked =
      kBanner + kConverting + DirLine("GENERAL") + DirLine("UPLOADS");
  const Case cases[] = {
      {"no fbases.dat", [](Tree& b) { b.erase("fbases.dat"); },
       kBanner + kNotDataDirectory, 1},
      {"no extended.dat", [](Tree& b) { b.erase("extended.dat"); },
       kBanner + kNotDataDirectory, 1},
      // Every description would be left behind in extended.bak.
      {"an empty fbases.dat beside descriptions", [](Tree& b) { b["fbases.dat"] = ""; },
       kBanner + kNotDataDirectory, 1},
      // Cut to the 52 characters, the name would lose ".DIR" and name
      // another file; it is too long instead.
      {"a directory file name too long for its field",
       [](Tree& b) {
         b["fbases.dat"] += FileBase("GAMES", "AREAS" + std::string(42, '\\'), 4);
         b["AREAS/"] = "";
         b["AREAS/GAMES"] = Entry(0);
       },
       walked + DirLine("GAMES") + kNotDataDirectory, 1},
      {"a missing directory file of the third base",
       [](Tree& b) { b["fbases.dat"] += FileBase("GAMES"); },
       walked + DirLine("GAMES") + kNotDataDirectory, 1},
      {"a directory where the directory file should be",
       [](Tree& b) {
         b["fbases.dat"] += FileBase("GAMES");
         b["GAMES.DIR/"] = "";
       },
       walked + DirLine("GAMES") + kNotDataDirectory, 1},
      {"a drive letter in DirPath",
       [](Tree& b) { b["fbases.dat"] += FileBase("GAMES", "C:\\FILES\\", 4); },
       walked + DirLine("GAMES") + kNotDataDirectory, 1},
      {"already upgraded: extended.bak present",
       [](Tree& b) { b["extended.bak"] = "old"; },
       walked + kCompleted + "Runtime error 005 at 0001:00E0.\r\n", 5},
      {"extended.dat in two letter cases", [](Tree& b) { b["EXTENDED.DAT"] = "twin"; },
       kBanner + kNotDataDirectory, 1},
      {"extended.bak present in another letter case",
       [](Tree& b) { b["EXTENDED.BAK"] = "old"; },
       walked + kCompleted + "Runtime error 005 at 0001:00E0.\r\n", 5},
      {"a pointer one past the end of extended.dat",
       [](Tree& b) { b["UPLOADS.DIR"] = Entry(4); },
       walked + "Runtime error 100 at 0001:0070.\r\n", 100},
      {"a negative pointer", [](Tree& b) { b["UPLOADS.DIR"] = Entry(-2); },
       walked + "Runtime error 100 at 0001:0070.\r\n", 100},
      {"the largest pointer", [](Tree& b) { b["UPLOADS.DIR"] = Entry(INT32_MAX); },
       walked + "Runtime error 100 at 0001:0070.\r\n", 100},
      {"the smallest pointer", [](Tree& b) { b["UPLOADS.DIR"] = Entry(INT32_MIN); },
       walked + "Runtime error 100 at 0001:0070.\r\n", 100},
      {"a partial last entry", [](Tree& b) { b["UPLOADS.DIR"] += "partial"; },
       walked + "Runtime error 100 at 0001:0050.\r\n", 100},
      {"a partial last file base",
       [](Tree& b) { b["fbases.dat"] += std::string(236, 'b'); },
       walked + "Runtime error 100 at 0001:0030.\r\n", 100},
      {"extended.dat ends inside its last record",
       [](Tree& b) { b["extended.dat"].resize(2 * 204 + 100); },
       kBanner + kConverting + DirLine("GENERAL") + "Runtime error 100 at 0001:0070.\r\n",
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree board = TwoBases();
    c.spoil(board);
    if (!HostCanHold(board)) continue;
    ToolResult r = Run(board);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_status, c.exit_status);
    EXPECT_NE(r.err, "") << "a failure must be explained on standard error";
    EXPECT_EQ(TreeDiff(board, After()), "");
  }
}

// A "newext.dat" left by an earlier run that stopped before its commit is
// scratch: a stop removes it with its own.
TEST_F(QlmemoRun, AStopRemovesTheNewFileItBegan) {
  Tree board = TwoBases();
  board.erase("extended.dat");
  board["newext.dat"] = "left by an earlier run";
  ToolResult r = Run(board);
  EXPECT_EQ(r.exit_status, 1);
  board.erase("newext.dat");
  EXPECT_EQ(TreeDiff(board, After()), "");
}

// A second run over upgraded data changes nothing. The mark of the upgrade
// stops it first, whatever else is there: the backup, or the backup deleted
// (which leaves the data files alone to tell). An operator who put the old
// files back by hand is told to delete the mark. Without the mark (a board
// upgraded by an earlier version) the run stops as the run that finds
// "extended.bak" does also when "extended.bak" is gone: upgraded data must
// not be taken for old data.
TEST_F(QlmemoRun, ASecondRunChangesNothing) {
  struct Case {
    const char* what;
    bool remove_backup;
    bool remove_mark;
    bool old_files_back;  // the old extended.dat and directory files put back
  };
  const Case cases[] = {
      {"extended.bak kept", false, false, false},
      {"extended.bak removed", true, false, false},
      {"the old files put back by hand, the mark kept", true, false, true},
      {"extended.bak kept, the mark removed", false, true, false},
      {"extended.bak and the mark removed", true, true, false},
  };
  const std::string walked =
      kBanner + kConverting + DirLine("GENERAL") + DirLine("UPLOADS") + kCompleted;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Tree board = TwoBases();
    WriteTree(dir.path(), board);
    ASSERT_EQ(RunTool(QLMEMO_EXE, dir.path()).exit_status, 0);
    ASSERT_EQ(ReadTree(dir.path()).count("qlmemo.upg"), 1u);
    if (c.remove_backup) std::filesystem::remove(dir.path() / "extended.bak");
    if (c.remove_mark) std::filesystem::remove(dir.path() / "qlmemo.upg");
    if (c.old_files_back) {
      Tree back = board;
      back["qlmemo.upg"] = ReadTree(dir.path())["qlmemo.upg"];
      std::filesystem::remove_all(dir.path());
      std::filesystem::create_directories(dir.path());
      WriteTree(dir.path(), back);
    }
    Tree upgraded = ReadTree(dir.path());
    ToolResult r = RunCheckThenTool(QLMEMO_EXE, dir.path());
    EXPECT_EQ(r.exit_status, 5);
    EXPECT_EQ(TreeDiff(upgraded, ReadTree(dir.path())), "");
    if (c.remove_mark) {
      EXPECT_EQ(r.out, walked + "Runtime error 005 at 0001:00E0.\r\n");
      EXPECT_NE(r.err.find("upgraded already"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.out, kBanner + "Runtime error 005 at 0001:00E0.\r\n");
    EXPECT_TRUE(
        r.err.starts_with("qlmemo: qlmemo.upg says that this board was upgraded "
                          "already (at "))
        << r.err;
    EXPECT_NE(r.err.find("); nothing was changed. If its old files were put back by "
                         "hand, delete qlmemo.upg and run qlmemo again"),
              std::string::npos)
        << r.err;
    ToolResult check = RunTool(QLMEMO_EXE, dir.path(), {"--check"});
    EXPECT_EQ(check.exit_status, 1);
    EXPECT_NE(OperatorText(check.out).find("problem: qlmemo.upg says that this board was "
                                           "upgraded already"),
              std::string::npos)
        << check.out;
  }
}

TEST_F(QlmemoRun, ErrorLineNamesTheFileAndRecord) {
  Tree board = TwoBases();
  board["GENERAL.DIR"] += Entry(9, 6);
  ToolResult r = Run(board);
  EXPECT_EQ(r.exit_status, 100);
  EXPECT_NE(r.err.find("GENERAL.DIR"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("record 4"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("9"), std::string::npos) << r.err;
  // Standard error lines end in CR LF on Windows, as standard output's do
  // everywhere, and in a bare line feed on POSIX hosts: nothing adds or
  // drops a CR on the way.
#ifdef _WIN32
  const std::string line_end = "\r\n";
#else
  const std::string line_end = "\n";
#endif
  EXPECT_TRUE(r.err.ends_with(line_end)) << r.err;
  std::string bare = r.err;
  for (size_t at = 0; (at = bare.find(line_end, at)) != std::string::npos; ++at) {
    bare.replace(at, line_end.size(), "\n");
  }
  EXPECT_EQ(bare.find('\r'), std::string::npos) << r.err;
}

// A base whose directory is named like a device. Windows would open the
// null device and read no entries from it; the tool turns the name away as a
// missing file, and the board stays as it was. POSIX hosts have no device
// names: there "NUL.DIR" is a directory file like any other.
TEST_F(QlmemoRun, DirectoryNamedLikeADevice) {
  Tree board = TwoBases();
  board["fbases.dat"] += FileBase("NUL");
  const std::string walked =
      kBanner + kConverting + DirLine("GENERAL") + DirLine("UPLOADS") + DirLine("NUL");
#ifdef _WIN32
  ToolResult r = Run(board);
  EXPECT_EQ(r.out, walked + kNotDataDirectory);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("NUL.DIR: NUL.DIR is a device name"), std::string::npos) << r.err;
  EXPECT_EQ(TreeDiff(board, After()), "");
#else
  board["NUL.DIR"] = Entry(3);
  ToolResult r = Run(board);
  EXPECT_EQ(r.out, walked + kCompleted);
  EXPECT_EQ(r.exit_status, 0);
#endif
}

// The new board at work after the upgrade, its extended.bak deleted: an
// upload appended as a new record of nine lines and listed first, a file
// deleted, a description edited. The pointers are no longer in walk order,
// but the data still reads as upgraded, and is refused as when extended.bak
// is there.
TEST_F(QlmemoRun, AUsedUpgradedBoardWithoutItsBackupIsRefused) {
  ASSERT_EQ(Run(LargeBoard()).exit_status, 0);
  std::filesystem::remove(dir_.path() / "extended.bak");
  std::filesystem::remove(dir_.path() / "qlmemo.upg");  // upgraded by an earlier version
  Tree used = After();
  std::string& ext = used["extended.dat"];
  const int32_t upload = static_cast<int32_t>(ext.size() / extended::kSize);
  std::vector<std::string> nine;
  for (int i = 0; i < 9; ++i) nine.push_back("new line " + std::to_string(i));
  ext += NewRecord(nine);
  ext.replace(3 * extended::kSize, extended::kSize,
              NewRecord({"edited", "by the sysop"}));
  used["GENERAL.DIR"] = Entry(upload, 99) + used["GENERAL.DIR"];
  used["BIG.DIR"].erase(10 * dir_entry::kSize, dir_entry::kSize);
  WriteTree(dir_.path(), used);
  ToolResult r = RunTool(QLMEMO_EXE, dir_.path());
  EXPECT_EQ(r.exit_status, 5);
  EXPECT_EQ(r.out, kBanner + kConverting + DirLine("GENERAL") + DirLine("BIG") +
                       DirLine("EMPTY") + DirLine("Uploads") + kCompleted +
                       "Runtime error 005 at 0001:00E0.\r\n");
  EXPECT_NE(r.err.find("upgraded already"), std::string::npos) << r.err;
  EXPECT_EQ(TreeDiff(used, After()), "");
}

// The upgraded board used, its backup and mark deleted, then stopped in a
// way the new board can be: an upload torn after 200 of its 459 bytes,
// listed or not yet, or an entry written whose record never reached
// extended.dat. The size or a pointer past the end does not make it old: it
// is refused as upgraded, --old-layout or not, and the refusal offers no
// --old-layout.
TEST_F(QlmemoRun, AnUpgradedBoardTornOrWithADanglingEntryIsNotUpgradedAgain) {
  ASSERT_EQ(Run(LargeBoard()).exit_status, 0);
  std::filesystem::remove(dir_.path() / "extended.bak");
  std::filesystem::remove(dir_.path() / "qlmemo.upg");
  Tree used = After();
  std::string& ext = used["extended.dat"];
  // One upload, two files deleted.
  used["GENERAL.DIR"] += Entry(static_cast<int32_t>(ext.size() / extended::kSize), 98);
  ext += NewRecord({"an upload", "of two lines"});
  used["BIG.DIR"].erase(10 * dir_entry::kSize, 2 * dir_entry::kSize);
  const int32_t next = static_cast<int32_t>(ext.size() / extended::kSize);
  const std::string torn = NewRecord({"the next upload", "", "torn"}).substr(0, 200);
  struct Case {
    const char* what;
    std::string tail;  // added to extended.dat
    bool listed;       // an entry points at record `next`
  };
  const Case cases[] = {
      {"an upload torn after 200 bytes, listed", torn, true},
      {"an upload torn after 200 bytes, not listed yet", torn, false},
      {"an entry whose record never reached extended.dat", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree board = used;
    board["extended.dat"] += c.tail;
    if (c.listed) board["Uploads.DIR"] += Entry(next, 99);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--old-layout"}}) {
      WriteTree(dir_.path(), board);
      ToolResult r = RunTool(QLMEMO_EXE, dir_.path(), args);
      EXPECT_EQ(r.exit_status, 5);
      EXPECT_EQ(r.out, kBanner + kConverting + DirLine("GENERAL") + DirLine("BIG") +
                           DirLine("EMPTY") + DirLine("Uploads") + kCompleted +
                           "Runtime error 005 at 0001:00E0.\r\n");
      EXPECT_NE(r.err.find("extended.dat holds nine-line records"), std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("upgraded already"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("--old-layout"), std::string::npos) << r.err;
      EXPECT_EQ(TreeDiff(board, After()), "");
    }
  }
}

// An old board as operators leave it: descriptions that start with a blank
// line or hold one, and a removed base's records at the end, so that every
// live pointer lies in the first four ninths of the file, which is also a
// whole number of nine-line records. Not one landing fits as nine lines:
// it is upgraded, every byte as for any old board.
TEST_F(QlmemoRun, AnOldBoardWithBlankLinesAndOrphansIsUpgraded) {
  constexpr int kLive = 150, kOrphans = 210;  // 360 x 204 bytes = 160 x 459
  std::vector<std::vector<std::string>> texts;
  for (int i = 0; i < kLive + kOrphans; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 3) {
      case 0:
        texts.push_back({"", "after a blank line " + n});
        break;
      case 1:
        texts.push_back({"file " + n, "", "after a gap"});
        break;
      default:
        texts.push_back({"file " + n, "second line", "third", "fourth"});
        break;
    }
  }
  std::string old_ext;
  for (const auto& t : texts) {
    std::vector<std::string> lines;
    for (const std::string& text : t) lines.push_back(Line(text));
    old_ext += OldRecord(lines);
  }
  std::string dir, new_dir, new_ext;
  std::vector<int32_t> old_pointers;
  for (int i = 0; i < kLive; ++i) {
    const int32_t pointer = (i * 67) % kLive;  // a sorted base: all over the live part
    dir += Entry(pointer, static_cast<uint8_t>(i));
    new_dir += Entry(i, static_cast<uint8_t>(i));
    new_ext += NewRecord(texts[static_cast<size_t>(pointer)]);
    old_pointers.push_back(pointer);
  }
  const Tree board = {{"fbases.dat", FileBase("GENERAL")},
                      {"GENERAL.DIR", dir},
                      {"extended.dat", old_ext}};
  ToolResult r = Run(board);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, kBanner + kConverting + DirLine("GENERAL") + kCompleted);
  EXPECT_EQ(r.err, "");
  const Tree expected = {
      {"fbases.dat", board.at("fbases.dat")},
      {"GENERAL.DIR", new_dir},
      {"extended.dat", new_ext},
      {"extended.bak", old_ext},
      {"extptr.bak", OldPointers(old_pointers)},
      {"qlmemo.upg", MarkAfterRun(kQlmemoMark, "1 base, 150 entries, 150 descriptions")},
  };
  EXPECT_EQ(TreeDiff(expected, After()), "");
}

// Three upgraded descriptions and two entries whose records never reached
// extended.dat: too few to decide, but the evidence leans to nine-line
// records. The refusal says so and offers no --old-layout, and
// --old-layout is refused with the reason; --check says the same.
TEST_F(QlmemoRun, OldLayoutIsRefusedWhereTheEvidenceLeansToUpgraded) {
  const Tree board = {
      {"fbases.dat", FileBase("GENERAL")},
      {"GENERAL.DIR",
       Cat({Entry(0, 1), Entry(1, 2), Entry(2, 3), Entry(3, 4), Entry(4, 5)})},
      {"extended.dat",
       Cat({NewRecord({"one"}), NewRecord({"two", "lines"}), NewRecord({"three"})})}};
  const std::string refused_out = kBanner + kConverting + DirLine("GENERAL") +
                                  kCompleted + "Runtime error 005 at 0001:00E0.\r\n";
  ToolResult plain = Run(board);
  EXPECT_EQ(plain.exit_status, 5);
  EXPECT_EQ(plain.out, refused_out);
  EXPECT_NE(plain.err.find("cannot be told which; it leans to nine-line records"),
            std::string::npos)
      << plain.err;
  EXPECT_EQ(plain.err.find("--old-layout"), std::string::npos) << plain.err;
  EXPECT_EQ(TreeDiff(board, After()), "");

  ToolResult told = RunTool(QLMEMO_EXE, dir_.path(), {"--old-layout"});
  EXPECT_EQ(told.exit_status, 5);
  EXPECT_EQ(told.out, refused_out);
  EXPECT_TRUE(told.err.starts_with(
      "qlmemo: extended.dat is not upgraded with --old-layout: its 5 described "
      "entries show 7 signs of nine-line records (3 landings with the last five "
      "lines empty, as the upgrade leaves them, 2 on four-line records with no "
      "text, a size whole in nine-line records only) against 2 of four-line ones "
      "(2 pointers past the last whole nine-line record, 0 landings on nine-line "
      "records with text out of place past their fourth line), so it leans to "
      "nine-line records, which an upgrade would garble; nothing was changed"))
      << told.err;
  EXPECT_EQ(TreeDiff(board, After()), "");

  ToolResult check = RunTool(QLMEMO_EXE, dir_.path(), {"--check", "--old-layout"});
  EXPECT_EQ(check.exit_status, 1);
  EXPECT_NE(check.out.find("problem: extended.dat is not upgraded with --old-layout"),
            std::string::npos)
      << check.out;
}

// Nine old records (1,836 bytes, also four nine-line ones), entries 0 to 3
// in order, only record 0 with text: the data reads both ways, and a board
// with so few descriptions cannot tell. The run refuses as for upgraded
// data and says why; --old-layout upgrades it.
TEST_F(QlmemoRun, DataThatReadsBothWaysIsUpgradedOnlyWhenTheOperatorSaysItIsOld) {
  std::string old_ext = OldRecord({Line("only text")});
  for (int i = 1; i < 9; ++i) old_ext += OldRecord({});
  const Tree board = {
      {"fbases.dat", FileBase("GENERAL")},
      {"GENERAL.DIR", Cat({Entry(0, 1), Entry(1, 2), Entry(2, 3), Entry(3, 4)})},
      {"extended.dat", old_ext}};
  ToolResult refused = Run(board);
  EXPECT_EQ(refused.exit_status, 5);
  EXPECT_EQ(refused.out, kBanner + kConverting + DirLine("GENERAL") + kCompleted +
                             "Runtime error 005 at 0001:00E0.\r\n");
  EXPECT_NE(refused.err.find("cannot be told"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("qlmemo --old-layout"), std::string::npos) << refused.err;
  EXPECT_EQ(TreeDiff(board, After()), "");

  ToolResult told = RunTool(QLMEMO_EXE, dir_.path(), {"--old-layout"});
  EXPECT_EQ(told.exit_status, 0) << told.err;
  EXPECT_EQ(told.out, kBanner + kConverting + DirLine("GENERAL") + kCompleted);
  Tree after = After();
  EXPECT_EQ(after["extended.bak"], old_ext);
  EXPECT_EQ(after["extended.dat"],
            NewRecord({"only text"}) + NewRecord({}) + NewRecord({}) + NewRecord({}));
}

// An old file is a whole number of four-line records, so it is upgraded
// even when its size and its pointers would also fit nine-line records.
TEST_F(QlmemoRun, AnOldFileThatAlsoFitsNineLineRecordsIsUpgraded) {
  constexpr int kOldRecords = 27;  // 27 x 204 = 12 x 459 bytes
  std::string old_ext;
  for (int i = 0; i < kOldRecords; ++i) old_ext += OldRecord({Line(std::to_string(i))});
  std::string dir;
  for (int i = 0; i < 12; ++i) dir += Entry(i, static_cast<uint8_t>(i));
  ToolResult r = Run({{"fbases.dat", FileBase("GENERAL")},
                      {"GENERAL.DIR", dir},
                      {"extended.dat", old_ext}});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(After()["extended.bak"], old_ext);
}

// Reading and writing one file of `dir` at any offset, through the host's
// Env as the tools do: a 32-bit test then reaches past 4 GiB as a 32-bit
// tool does (tests/common/host_env_test.cc shows that the Env can). The
// Env's names are relative to the current directory, which is `dir` while
// this lives.
class FileInDir {
 public:
  FileInDir(const std::filesystem::path& dir, const std::string& name)
      : old_dir_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
    Status s = HostEnv().Open(name, &file_);
    EXPECT_TRUE(s.ok()) << s.detail();
  }
  ~FileInDir() {
    if (file_ != nullptr) {
      EXPECT_TRUE(file_->Close().ok());
    }
    std::filesystem::current_path(old_dir_);
  }
  FileInDir(const FileInDir&) = delete;
  FileInDir& operator=(const FileInDir&) = delete;

  void Write(uint64_t offset, const std::string& bytes) {
    if (file_ == nullptr) return;
    Status s = file_->Write(offset, reinterpret_cast<const uint8_t*>(bytes.data()),
                            bytes.size());
    EXPECT_TRUE(s.ok()) << s.detail();
  }
  std::string Read(uint64_t offset, size_t n) {
    std::string got(n, '\0');
    size_t read = 0;
    if (file_ == nullptr) return "";
    Status s = file_->Read(offset, reinterpret_cast<uint8_t*>(got.data()), n, &read);
    EXPECT_TRUE(s.ok()) << s.detail();
    return got.substr(0, read);
  }
  uint64_t Size() {
    uint64_t bytes = 0;
    if (file_ != nullptr) {
      EXPECT_TRUE(file_->Size(&bytes).ok());
    }
    return bytes;
  }

 private:
  std::filesystem::path old_dir_;
  std::unique_ptr<File> file_;
};

// An "extended.dat" past 4 GiB, which a 32-bit build reads too: the
// description at its end moves into the new file as any other does, and the
// old file is kept whole. The file is sparse: only the two records written
// take room on the disk.
TEST_F(QlmemoRun, UpgradesAnExtendedFilePastFourGiB) {
  // Not a multiple of 9 records, so that the size leaves no doubt that the
  // file holds four-line records (27 of them fill 12 nine-line ones).
  constexpr uint64_t kLast = (uint64_t{1} << 32) / old_extended::kSize + 1001;
  static_assert((kLast + 1) % 9 != 0);
  constexpr uint64_t kLastAt = kLast * old_extended::kSize;
  const Tree board = {{"fbases.dat", FileBase("GENERAL")},
                      {"GENERAL.DIR", Cat({Entry(static_cast<int32_t>(kLast), 1),
                                           Entry(-1, 2), Entry(1, 3)})},
                      {"extended.dat", ""}};
  WriteTree(dir_.path(), board);
  {
    FileInDir old_file(dir_.path(), "extended.dat");
    old_file.Write(old_extended::kSize, kOld0);
    old_file.Write(kLastAt, kOld1);
  }
  // Without the check before it: the check's comparison of every byte
  // would read the 4 GiB file whole, past a 32-bit test's memory.
  ToolResult r = RunningTool(QLMEMO_EXE, dir_.path(), {}, ToolOptions()).Wait();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, kBanner + kConverting + DirLine("GENERAL") + kCompleted);
  EXPECT_EQ(r.err, "");
  {
    FileInDir backup(dir_.path(), "extended.bak");
    EXPECT_EQ(backup.Size(), kLastAt + old_extended::kSize);
    EXPECT_EQ(backup.Read(kLastAt, old_extended::kSize + 1), kOld1);
    EXPECT_EQ(backup.Read(old_extended::kSize, old_extended::kSize), kOld0);
  }
  // Read whole, the backup would fill a 32-bit test's memory: it is looked
  // at above, and the rest compared without it.
  std::filesystem::remove(dir_.path() / "extended.bak");
  const Tree expected = {
      {"fbases.dat", board.at("fbases.dat")},
      {"GENERAL.DIR", Cat({Entry(0, 1), Entry(-1, 2), Entry(1, 3)})},
      {"extended.dat", Cat({kNew1, kNew0})},
      {"extptr.bak", OldPointers({static_cast<int32_t>(kLast), 1})},
      {"qlmemo.upg", MarkAfterRun(kQlmemoMark, "1 base, 3 entries, 2 descriptions")}};
  EXPECT_EQ(TreeDiff(expected, After()), "");
}

// A symbolic link would be renamed as the link, and the file it points at
// left in the old layout.
TEST_F(QlmemoRun, RefusesABoardFileThatIsASymbolicLink) {
#ifdef _WIN32
  GTEST_SKIP() << "wine cannot make a symbolic link, and Windows only with privileges";
#endif
  Tree board = TwoBases();
  WriteTree(dir_.path(), board);
  TempDir shared;
  std::filesystem::rename(dir_.path() / "extended.dat", shared.path() / "extended.dat");
  std::filesystem::create_symlink(shared.path() / "extended.dat",
                                  dir_.path() / "extended.dat");
  ToolResult r = RunTool(QLMEMO_EXE, dir_.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, kBanner + kNotDataDirectory);
  EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / "extended.dat"));
  EXPECT_EQ(ReadTree(shared.path())["extended.dat"], board["extended.dat"]);
  EXPECT_EQ(After().count("newext.dat"), 0u);
}

}  // namespace
}  // namespace ql::memo
