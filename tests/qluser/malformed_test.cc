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

void ExpectConverted(const std::string& old_file) {
  TempDir board;
  WriteTree(board.path(), {{"USERS.DAT", old_file}});
  ToolResult run = RunTool(QLUSER_EXE, board.path());
  ASSERT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  Tree expected = ConvertedBoard(old_file);
  EXPECT_EQ(TreeDiff(expected, ReadTree(board.path())), "");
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

}  // namespace
}  // namespace ql::user::testing
