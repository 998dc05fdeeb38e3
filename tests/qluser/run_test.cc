// The real qluser, run in a DATA directory of its own.
#include <gtest/gtest.h>
#include <strings.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstring>
#include <filesystem>
#include <string>

#include "common/plural.h"
#include "qluser/records.h"
#include "tests/qluser/user_files.h"
#include "tests/support/tool_run.h"

namespace ql::user::testing {
namespace {

using namespace ::ql::testing;

struct BoardCase {
  const char* what;
  Tree before;
  std::string out;
  int exit_status;
  Tree after;
};

void ExpectRun(const BoardCase& c) {
  SCOPED_TRACE(c.what);
  if (!HostCanHold(c.before)) return;
  TempDir board;
  WriteTree(board.path(), c.before);
  ToolResult run = RunTool(QLUSER_EXE, board.path());
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
  EXPECT_EQ(run.out, c.out);
  // A run that converts leaves the mark of the upgrade, counting the old
  // file's whole records.
  Tree after = c.after;
  if (c.exit_status == 0) {
    for (const auto& [name, bytes] : c.after) {
      if (::strcasecmp(name.c_str(), "USERS.OLD") != 0) continue;
      after["QLUSER.UPG"] = MarkAfterRun(
          kQluserMark, CountOf(bytes.size() / old_user::kSize, "user", "users"));
    }
  }
  EXPECT_EQ(TreeDiff(after, ReadTree(board.path())), "");
}

// Three records and the start of a fourth.
const std::string kOld = OldUsersFile(3, 100);
const std::string kNew = NewUsersFile(kOld);
const Tree kConverted = {{"USERS.DAT", kNew}, {"USERS.OLD", kOld}};

TEST(Qluser, Converts) {
  ASSERT_EQ(kNew.size(), 1536u);
  const BoardCase cases[] = {
      {"an empty user file",
       {{"USERS.DAT", ""}},
       "",
       0,
       {{"USERS.DAT", ""}, {"USERS.OLD", ""}}},
      {"three records and a partial one", {{"USERS.DAT", kOld}}, "", 0, kConverted},
      {"a user file named in lower case", {{"users.dat", kOld}}, "", 0, kConverted},
      // 1567 + 481 bytes: also a whole number of 512-byte records.
      {"an old file that fits new records",
       {{"USERS.DAT", OldUsersFile(1, 481)}},
       "",
       0,
       {{"USERS.DAT", NewUsersFile(OldUsersFile(1, 481))},
        {"USERS.OLD", OldUsersFile(1, 481)}}},
      // 802,304 bytes: as many 512-byte records as 1567-byte ones of 512.
      {"512 old users, also 1,567 records of 512 bytes",
       {{"USERS.DAT", OldUsersFile(512, 0)}},
       "",
       0,
       {{"USERS.DAT", NewUsersFile(OldUsersFile(512, 0))},
        {"USERS.OLD", OldUsersFile(512, 0)}}},
      {"other files stay as they are",
       {{"USERS.DAT", kOld}, {"FBASES.DAT", "bases"}, {"MSGS/", ""}},
       "",
       0,
       {{"USERS.DAT", kNew},
        {"USERS.OLD", kOld},
        {"FBASES.DAT", "bases"},
        {"MSGS/", ""}}},
  };
  for (const BoardCase& c : cases) ExpectRun(c);
}

TEST(Qluser, RefusesWhatIsNotAnUnconvertedBoard) {
  struct Refusal {
    const char* what;
    Tree board;
  };
  const Refusal cases[] = {
      {"an empty directory", {}},
      {"no user file", {{"FBASES.DAT", "bases"}}},
      {"USERS.OLD in the way", {{"USERS.DAT", kOld}, {"USERS.OLD", "kept"}}},
      {"users.old in the way", {{"USERS.DAT", kOld}, {"users.old", "kept"}}},
      {"a directory named USERS.DAT", {{"USERS.DAT/", ""}}},
      {"a directory named QLUSER.TMP", {{"USERS.DAT", kOld}, {"QLUSER.TMP/", ""}}},
      {"a second run", kConverted},
      {"a second run, QLUSER.TMP beside",
       {{"USERS.DAT", kNew}, {"USERS.OLD", kOld}, {"QLUSER.TMP", "?"}}},
      {"only USERS.OLD", {{"USERS.OLD", kOld}}},
      {"converted, and USERS.OLD removed", {{"USERS.DAT", kNew}}},
      {"1,567 users converted, also 512 records of 1567 bytes",
       {{"USERS.DAT", NewUsersFile(OldUsersFile(1567, 0))}}},
      {"one user converted", {{"USERS.DAT", NewUsersFile(OldUsersFile(1, 0))}}},
      {"USERS.DAT in two letter cases", {{"USERS.DAT", kOld}, {"users.dat", kOld}}},
      {"QLUSER.TMP in two letter cases",
       {{"USERS.DAT", kOld}, {"QLUSER.TMP", ""}, {"qluser.tmp", ""}}},
      {"only QLUSER.TMP", {{"QLUSER.TMP", kNew}}},
      {"a second run, the mark beside", ConvertedBoard(kOld)},
      {"the mark, and USERS.OLD removed",
       {{"USERS.DAT", kNew}, {"QLUSER.UPG", ConvertedBoard(kOld)["QLUSER.UPG"]}}},
      {"the old file put back by hand, the mark kept",
       {{"USERS.DAT", kOld}, {"QLUSER.UPG", ConvertedBoard(kOld)["QLUSER.UPG"]}}},
      {"a torn mark beside the old file", {{"USERS.DAT", kOld}, {"qluser.upg", ""}}},
      {"QLUSER.UPG in two letter cases",
       {{"USERS.DAT", kOld}, {"QLUSER.UPG", ""}, {"qluser.upg", ""}}},
  };
  for (const Refusal& c : cases)
    ExpectRun({c.what, c.board, kNotDataDirectory, 1, c.board});
}

// The rerun that finds the mark of the upgrade refuses whatever the files
// hold, and names the mark: with USERS.OLD deleted, the converted file
// alone would read as converted too, but the mark makes no guess of it. An
// operator who put the old file back by hand is told to delete the mark.
// The check reports it as the problem the run would meet.
TEST(Qluser, ARerunAfterUsersOldWasDeletedIsRefusedByTheMark) {
  TempDir board;
  WriteTree(board.path(), {{"USERS.DAT", kOld}});
  ASSERT_EQ(RunTool(QLUSER_EXE, board.path()).exit_status, 0);
  const std::string mark = ReadWholeFile(board.path() / "QLUSER.UPG");
  EXPECT_TRUE(mark.starts_with("This board was upgraded to the new layout by qluser "))
      << mark;
  EXPECT_NE(mark.find("\r\nRecords: 3 users\r\n"), std::string::npos) << mark;
  std::filesystem::remove(board.path() / "USERS.OLD");
  const Tree used = ReadTree(board.path());
  ToolResult r = RunCheckThenTool(QLUSER_EXE, board.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, kNotDataDirectory);
  const std::string when = mark.substr(mark.find("Upgraded at: ") + 13, 23);
  EXPECT_EQ(r.err,
            "qluser: QLUSER.UPG says that this board was upgraded already (at " + when +
                "); nothing was changed. If its old files were put back by hand, delete "
                "QLUSER.UPG and run qluser again" +
                (r.err.ends_with("\r\n") ? "\r\n" : "\n"));
  EXPECT_EQ(TreeDiff(used, ReadTree(board.path())), "");
  ToolResult check = RunTool(QLUSER_EXE, board.path(), {"--check"});
  EXPECT_EQ(check.exit_status, 1);
  EXPECT_NE(OperatorText(check.out).find("problem: QLUSER.UPG says that this board was "
                                         "upgraded already (at " +
                                         when + ")"),
            std::string::npos)
      << check.out;
}

// Four converted records, the first of which holds, just where an old
// record keeps its first date, the text "MM/DD/YY": the file reads as one
// old record just as well. The tool cannot tell, and says so; the operator
// who knows the file is old says so with --old-layout.
TEST(Qluser, DataThatReadsBothWaysIsConvertedOnlyWhenTheOperatorSaysItIsOld) {
  std::string users = NewUsersFile(OldUsersFile(4, 0));
  const std::string text4 =
      "ab\x08"
      "12/25/93";
  users[105] = static_cast<char>(text4.size());
  users.replace(106, text4.size(), text4);
  TempDir board;
  WriteTree(board.path(), {{"USERS.DAT", users}});
  ToolResult refused = RunTool(QLUSER_EXE, board.path());
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, kNotDataDirectory);
  EXPECT_NE(refused.err.find("cannot be told"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("qluser --old-layout"), std::string::npos) << refused.err;
  EXPECT_EQ(TreeDiff({{"USERS.DAT", users}}, ReadTree(board.path())), "");

  ToolResult told = RunTool(QLUSER_EXE, board.path(), {"--old-layout"});
  EXPECT_EQ(told.exit_status, 0) << told.err;
  EXPECT_EQ(told.out, "");
  EXPECT_NE(told.err.find("it is converted as old, as --old-layout says"),
            std::string::npos)
      << told.err;
  EXPECT_EQ(TreeDiff(ConvertedBoard(users), ReadTree(board.path())), "");
}

// The counts that a refusal by the layout of USERS.DAT gives.
std::string Weighed(int marks, int written, int old_dated, int old_records) {
  return std::to_string(marks) + " of its " + std::to_string(written) +
         " 512-byte records that are not all zero bear the mark of the conversion (every "
         "text within its field, a date as the conversion writes it), 0 have a text "
         "longer "
         "than its field, and " +
         std::to_string(old_dated) + " of its " + std::to_string(old_records) +
         " 1567-byte records hold a date text as an old record does";
}

// A converted file that the new board has written its own way, USERS.OLD
// deleted and no mark left: refused by what its records hold, and refused
// with --old-layout too, which it names and does not invite. The check
// says the same. Nothing changes.
TEST(Qluser, AConvertedFileTheNewBoardWroteItsOwnWayIsNotConvertedAgain) {
  const std::string converted =
      "qluser: USERS.DAT holds 512-byte records that read as converted ones: it has been "
      "converted already, and its USERS.OLD was removed; nothing was changed";
  const std::string not_with_old_layout =
      "; --old-layout converts only a file whose records do not lean to the converted "
      "layout";
  auto leaning = [](const std::string& counts) {
    return "qluser: USERS.DAT leans to the converted layout: " + counts +
           ": too many marks for old data, too few to be certain; it has most likely "
           "been converted already, its USERS.OLD removed, and many of its users added "
           "or rewritten by the new board since; nothing was changed";
  };
  const struct {
    const char* what;
    std::string users;
    std::string refusal;  // the line on standard error
    std::string told;     // and with --old-layout
  } cases[] = {
      {"100 converted users and 26 each changed in one detail",
       EditedOneDetailEach(100, 26), converted,
       converted + not_with_old_layout + ": " + Weighed(126, 126, 0, 41)},
      {"torn while the new board added a user",
       NewUsersFile(OldUsersFile(6, 0)) + NewBoardUsers(1).substr(0, 300), converted,
       converted + not_with_old_layout + ": " + Weighed(6, 6, 0, 2)},
      {"3 converted users and 27 the new board added",
       NewUsersFile(OldUsersFile(3, 0)) + NewBoardUsers(27),
       leaning(Weighed(3, 30, 0, 9)),
       leaning(Weighed(3, 30, 0, 9)) + not_with_old_layout},
      // Far fewer than one in twenty, but no record that an old file's
      // texts would make.
      {"4 converted users and 200 the new board added",
       NewUsersFile(OldUsersFile(4, 0)) + NewBoardUsers(200),
       leaning(Weighed(4, 204, 0, 66)),
       leaning(Weighed(4, 204, 0, 66)) + not_with_old_layout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir board;
    WriteTree(board.path(), {{"USERS.DAT", c.users}});
    const Tree before = ReadTree(board.path());
    ToolResult run = RunCheckThenTool(QLUSER_EXE, board.path());
    const std::string eol = run.err.ends_with("\r\n") ? "\r\n" : "\n";
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, kNotDataDirectory);
    EXPECT_EQ(run.err, c.refusal + eol);
    EXPECT_EQ(TreeDiff(before, ReadTree(board.path())), "");

    ToolResult told = RunTool(QLUSER_EXE, board.path(), {"--old-layout"});
    EXPECT_EQ(told.exit_status, 1);
    EXPECT_EQ(told.out, kNotDataDirectory);
    EXPECT_EQ(told.err, c.told + eol);
    EXPECT_EQ(TreeDiff(before, ReadTree(board.path())), "");

    ToolResult check = RunTool(QLUSER_EXE, board.path(), {"--check", "--old-layout"});
    EXPECT_EQ(check.exit_status, 1);
    const std::string problem =
        "problem: " + c.told.substr(std::strlen("qluser: ")) + "\n";
    EXPECT_NE(OperatorText(check.out).find(problem), std::string::npos) << check.out;
    EXPECT_EQ(TreeDiff(before, ReadTree(board.path())), "");
  }
}

// Records of the new layout without a mark of the conversion or a date
// text: nothing tells, and the run refuses and names --old-layout, which
// converts them.
TEST(Qluser, RecordsThatTellNeitherLayoutAreConvertedOnlyWhenTheOperatorSays) {
  const std::string users = NewBoardUsers(5);
  TempDir board;
  WriteTree(board.path(), {{"USERS.DAT", users}});
  ToolResult refused = RunTool(QLUSER_EXE, board.path());
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, kNotDataDirectory);
  const std::string eol = refused.err.ends_with("\r\n") ? "\r\n" : "\n";
  EXPECT_EQ(refused.err,
            "qluser: it cannot be told whether USERS.DAT has been converted already: " +
                Weighed(0, 5, 0, 1) +
                "; nothing was changed. If it is certainly in the old layout (USERS.OLD "
                "is not there because this board was never converted), run qluser "
                "--old-layout" +
                eol);
  EXPECT_EQ(TreeDiff({{"USERS.DAT", users}}, ReadTree(board.path())), "");

  ToolResult told = RunTool(QLUSER_EXE, board.path(), {"--old-layout"});
  EXPECT_EQ(told.exit_status, 0) << told.err;
  EXPECT_EQ(told.out, "");
  EXPECT_EQ(told.err.find("qluser: it cannot be told whether USERS.DAT has been "
                          "converted already (" +
                          Weighed(0, 5, 0, 1) +
                          "): it is converted as old, as --old-layout says" + eol),
            0u)
      << told.err;
  EXPECT_EQ(TreeDiff(ConvertedBoard(users), ReadTree(board.path())), "");
}

TEST(Qluser, FinishesWhatAnEarlierRunLeft) {
  const BoardCase cases[] = {
      {"stopped before putting the new file in place",
       {{"USERS.DAT", kOld}, {"QLUSER.TMP", "partial"}},
       "",
       0,
       kConverted},
      {"stopped after keeping the old file",
       {{"USERS.OLD", kOld}, {"QLUSER.TMP", kNew.substr(0, 700)}},
       kFinishedEarlierRun,
       0,
       kConverted},
      {"stopped after keeping the old file, names in lower case",
       {{"users.old", kOld}, {"qluser.tmp", ""}},
       kFinishedEarlierRun,
       0,
       {{"USERS.DAT", kNew}, {"users.old", kOld}}},
  };
  for (const BoardCase& c : cases) ExpectRun(c);
}

TEST(Qluser, ConvertsMoreRecordsThanA16BitCounterHolds) {
  const size_t kRecords = 32768 + 2;
  const std::string old_file = OldUsersFile(kRecords, 1566);
  const std::string new_file = NewUsersFile(old_file);
  ASSERT_EQ(new_file.size(), kRecords * 512);
  ExpectRun({"32,770 records",
             {{"USERS.DAT", old_file}},
             "",
             0,
             {{"USERS.DAT", new_file}, {"USERS.OLD", old_file}}});
}

// A symbolic link would be renamed as the link, and the file it points at
// left in the old layout.
#ifdef _WIN32
// A file that another program has open, as most programs open one (reading
// and writing shared, its deletion not), cannot be renamed: the run finds
// that before its commit, changes nothing and says so; once the program has
// let go, a rerun converts. POSIX hosts have no share modes: there such a
// program does not stand in the way.
TEST(Qluser, StopsBeforeItsCommitWhileAnotherProgramHasTheUserFileOpen) {
  const Tree board_files = {{"USERS.DAT", kOld}};
  TempDir board;
  WriteTree(board.path(), board_files);
  HANDLE other =
      CreateFileW((board.path() / "USERS.DAT").c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  ToolResult run = RunTool(QLUSER_EXE, board.path());
  CloseHandle(other);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("USERS.DAT: the file is in use by another program"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("take the board down"), std::string::npos) << run.err;
  EXPECT_EQ(TreeDiff(board_files, ReadTree(board.path())), "");

  ToolResult rerun = RunTool(QLUSER_EXE, board.path());
  EXPECT_EQ(rerun.exit_status, 0) << rerun.err;
  Tree converted = kConverted;
  converted["QLUSER.UPG"] =
      MarkAfterRun(kQluserMark, CountOf(kOld.size() / old_user::kSize, "user", "users"));
  EXPECT_EQ(TreeDiff(converted, ReadTree(board.path())), "");
}
#endif

TEST(Qluser, RefusesAUserFileThatIsASymbolicLink) {
#ifdef _WIN32
  GTEST_SKIP() << "wine cannot make a symbolic link, and Windows only with privileges";
#endif
  TempDir board, shared;
  WriteTree(shared.path(), {{"USERS.DAT", kOld}});
  std::filesystem::create_symlink(shared.path() / "USERS.DAT",
                                  board.path() / "USERS.DAT");
  ToolResult run = RunTool(QLUSER_EXE, board.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, kNotDataDirectory);
  EXPECT_NE(run.err.find("symbolic link"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::is_symlink(board.path() / "USERS.DAT"));
  EXPECT_EQ(ReadTree(board.path()).size(), 1u);
  EXPECT_EQ(TreeDiff({{"USERS.DAT", kOld}}, ReadTree(shared.path())), "");
}

}  // namespace
}  // namespace ql::user::testing
