// --check is the run's own verdict: over user files as faults and operators
// leave them, the check exits 0 exactly when the run does, and changes no
// byte (RunCheckThenTool). Every board of the run, malformed, check and
// fault tests goes through the same comparison (CHECK_PARITY).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qluser/user_files.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/mutations.h"
#include "tests/support/tool_run.h"

namespace ql::user::testing {
namespace {

using namespace ::ql::testing;

void ExpectCheckAgrees(const std::vector<MutatedBoard>& boards,
                       const std::vector<std::string>& args = {}) {
  for (const MutatedBoard& mutated : boards) {
    SCOPED_TRACE(mutated.what);
    TempDir dir;
    WriteTree(dir.path(), mutated.board);
    RunCheckThenTool(QLUSER_EXE, dir.path(), args);
    RunCheckThenTool(QLUSER_EXE, dir.path(), args);  // and again, on what the run left
  }
}

TEST(QluserParity, FilesEmptiedCutDeletedOrFlipped) {
  const std::string old = OldUsersFile(3, 100);
  ExpectCheckAgrees(Mutations({{"USERS.DAT", old}}));
  ExpectCheckAgrees(Mutations({{"USERS.DAT", NewUsersFile(old)}, {"USERS.OLD", old}}));
  ExpectCheckAgrees(Mutations({{"USERS.OLD", old}, {"QLUSER.TMP", "junk"}}));
}

TEST(QluserParity, Leftovers) {
  const std::string old = OldUsersFile(3, 0);
  const std::vector<Tree> boards = {
      {{"USERS.DAT", old}, {"QLUSER.TMP", ""}},
      {{"USERS.DAT", old}, {"QLUSER.TMP", NewUsersFile(old)}},
      {{"USERS.DAT", old}, {"USERS.OLD", old}},
      {{"USERS.DAT", old}, {"USERS.OLD", ""}, {"QLUSER.TMP", "x"}},
      {{"USERS.OLD", old}},
      {{"QLUSER.TMP", NewUsersFile(old)}},
      {{"USERS.DAT", old}, {"users.dat", old}},
      {{"USERS.DAT", old}, {"Users.Old", old}},
      {{"USERS.DAT/", ""}},
      {{"USERS.DAT", NewUsersFile(old)}},
      {},
  };
  std::vector<MutatedBoard> mutated;
  for (const Tree& board : boards) {
    if (HostCanHold(board))
      mutated.push_back({"a board of " + std::to_string(board.size()) + " names", board});
  }
  ExpectCheckAgrees(mutated);
}

// The files the layout rule reads (layout_test.cc), on the disk: old ones
// and converted ones without their USERS.OLD, among them the sizes that are
// whole numbers of both record sizes.
TEST(QluserParity, OldAndConvertedFilesOfEverySizeKind) {
  std::vector<MutatedBoard> boards;
  for (size_t k : {size_t{1}, size_t{2}, size_t{7}, size_t{512}, size_t{1567}}) {
    boards.push_back(
        {std::to_string(k) + " old users", {{"USERS.DAT", OldUsersFile(k, 0)}}});
    boards.push_back({std::to_string(k) + " converted users",
                      {{"USERS.DAT", NewUsersFile(OldUsersFile(k, 0))}}});
  }
  ExpectCheckAgrees(boards);
}

// Converted files the new board has written its own way, without their
// USERS.OLD, read as converted, leaning that way or unclear, with
// --old-layout and without.
TEST(QluserParity, ConvertedFilesTheNewBoardWroteItsOwnWay) {
  const std::string converted = NewUsersFile(OldUsersFile(4, 0));
  const std::vector<MutatedBoard> boards = {
      {"one detail changed in 26 of 126", {{"USERS.DAT", EditedOneDetailEach(100, 26)}}},
      {"torn while a user was added",
       {{"USERS.DAT", converted + NewBoardUsers(1).substr(0, 100)}}},
      {"4 converted users and 36 of the new board's",
       {{"USERS.DAT", converted + NewBoardUsers(36)}}},
      {"4 converted users and 200 of the new board's",
       {{"USERS.DAT", converted + NewBoardUsers(200)}}},
      {"only users of the new board's", {{"USERS.DAT", NewBoardUsers(5)}}},
  };
  ExpectCheckAgrees(boards);
  ExpectCheckAgrees(boards, {"--old-layout"});
}

// Every state an interrupted run leaves: killed at each of its operations.
TEST(QluserParity, EveryStateOfAnInterruptedRun) {
  const Tree board = {{"USERS.DAT", OldUsersFile(3, 100)}};
  const int ops = CountOperations(QLUSER_FAULTY_EXE, board);
  ASSERT_GT(ops, 5);
  for (int k = 1; k <= ops; ++k) {
    SCOPED_TRACE("killed at operation " + std::to_string(k));
    TempDir dir;
    WriteTree(dir.path(), board);
    ASSERT_TRUE(
        RunTool(QLUSER_FAULTY_EXE, dir.path(), {"crash", std::to_string(k)}).killed);
    RunCheckThenTool(QLUSER_EXE, dir.path());
  }
}

}  // namespace
}  // namespace ql::user::testing
