// The real qluser, run in a DATA directory of its own.
#include <gtest/gtest.h>

#include <string>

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
  TempDir board;
  WriteTree(board.path(), c.before);
  ToolResult run = RunTool(QLUSER_EXE, board.path());
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(TreeDiff(c.after, ReadTree(board.path())), "");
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
      {"only QLUSER.TMP", {{"QLUSER.TMP", kNew}}},
  };
  for (const Refusal& c : cases)
    ExpectRun({c.what, c.board, kNotDataDirectory, 1, c.board});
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

}  // namespace
}  // namespace ql::user::testing
