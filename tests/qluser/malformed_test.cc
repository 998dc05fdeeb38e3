// User files no board should have: every length byte, random bytes, any
// size. The converter gives each a correct result, or a clear error and an
// untouched board. Never a crash.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "qluser/records.h"
#include "tests/qluser/user_files.h"
#include "tests/support/tool_run.h"

namespace ql::user::testing {
namespace {

using namespace ::ql::testing;

// Converted, then undone: the file comes back byte for byte.
void ExpectUndone(const TempDir& board, const std::string& old_file) {
  ToolResult run = RunTool(QLUSER_EXE, board.path(), {"--undo"});
  ASSERT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(TreeDiff({{"USERS.DAT", old_file}}, ReadTree(board.path())), "");
}

void ExpectConverted(const std::string& old_file) {
  TempDir board;
  WriteTree(board.path(), {{"USERS.DAT", old_file}});
  ToolResult run = RunTool(QLUSER_EXE, board.path());
  ASSERT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  Tree expected = ConvertedBoard(old_file);
  EXPECT_EQ(TreeDiff(expected, ReadTree(board.path())), "");
  ExpectUndone(board, old_file);
}

TEST(QluserMalformed, EveryLengthByteOfEveryText) {
  const size_t texts[] = {old_user::kText1, old_user::kText2, old_user::kHashedText,
                          old_user::kText6, old_user::kDate1, old_user::kDate2,
                          old_user::kDate3, old_user::kText3, old_user::kText4,
                          old_user::kText5, old_user::kText7, old_user::kText8,
                          old_user::kText9};
  // One file holds a record for each length byte, so that each run covers
  // all of them for one field.
  for (size_t offset : texts) {
    SCOPED_TRACE("text at old offset " + std::to_string(offset));
    std::string old_file = OldUsersFile(256, 0);
    for (size_t length = 0; length < 256; ++length) {
      old_file[length * old_user::kSize + offset] = static_cast<char>(length);
    }
    ExpectConverted(old_file);
  }
}

TEST(QluserMalformed, RandomBytesOfAnySize) {
  std::mt19937 random(3);
  for (size_t size : {size_t{1}, size_t{1566}, size_t{1567}, size_t{1568}, size_t{5000},
                      size_t{20 * 1567 + 3}}) {
    SCOPED_TRACE(std::to_string(size) + " random bytes");
    std::string old_file(size, '\0');
    for (char& c : old_file) c = static_cast<char>(random());
    ExpectConverted(old_file);
  }
}

// A converted file that the board, or the disk, has turned to noise:
// the undo carries it back, or refuses and changes nothing. Never a crash.
TEST(QluserMalformed, AnUndoOverRandomNewRecords) {
  std::mt19937 random(5);
  const std::string old_file = OldUsersFile(20, 3);
  for (size_t records : {size_t{1}, size_t{20}, size_t{25}}) {
    for (int noisy : {1, 40, 512}) {
      SCOPED_TRACE(std::to_string(records) + " records, " + std::to_string(noisy) +
                   " random bytes in each");
      std::string users = NewUsersFile(OldUsersFile(records, 0));
      for (size_t r = 0; r < records; ++r) {
        for (int i = 0; i < noisy; ++i)
          users[r * user::kSize + random() % user::kSize] = static_cast<char>(random());
      }
      const Tree before = {{"USERS.DAT", users}, {"USERS.OLD", old_file}};
      TempDir board;
      WriteTree(board.path(), before);
      ToolResult run = RunTool(QLUSER_EXE, board.path(), {"--undo", "--random-texts"});
      ASSERT_EQ(run.signal, 0);
      EXPECT_EQ(run.out, "");
      Tree after = ReadTree(board.path());
      if (run.exit_status == 1) {
        EXPECT_EQ(TreeDiff(before, after), "");
        continue;
      }
      ASSERT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(after.count("USERS.OLD"), 0u);
      EXPECT_EQ(after["USERS.DAT"].size() % old_user::kSize, records == 20 ? 3u : 0u);
      EXPECT_EQ(after.count("USERS.NEW") ? after["USERS.NEW"] : users, users);
    }
  }
}

// Noise in every field that takes any value (Block1 to Long7, bytes 185 to
// 425 of the new record): every record is carried back, and converts to the
// noisy record again.
TEST(QluserMalformed, AnUndoCarriesBackAnyValueOfAFieldThatHoldsAny) {
  std::mt19937 random(7);
  const std::string old_file = OldUsersFile(20, 3);
  std::string users = NewUsersFile(old_file);
  for (size_t r = 0; r < 20; ++r) {
    for (size_t i = user::kBlock1; i < user::kDate1; ++i)
      users[r * user::kSize + i] = static_cast<char>(random());
    for (size_t i = user::kSet1; i < user::kLong8; ++i)
      users[r * user::kSize + i] = static_cast<char>(random());
  }
  TempDir board;
  WriteTree(board.path(), {{"USERS.DAT", users}, {"USERS.OLD", old_file}});
  ToolResult run = RunTool(QLUSER_EXE, board.path(), {"--undo"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  Tree after = ReadTree(board.path());
  EXPECT_EQ(after["USERS.NEW"], users);
  EXPECT_TRUE(NewUsersFile(after["USERS.DAT"]) == users);
  EXPECT_EQ(after["USERS.DAT"].size(), old_file.size());
}

}  // namespace
}  // namespace ql::user::testing
