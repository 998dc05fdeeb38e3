// --check is the run's own verdict: over boards as faults and operators
// leave them, the check exits 0 exactly when the run does, and changes no
// byte (RunCheckThenTool). Every board of the run, malformed, layout, check
// and fault tests goes through the same comparison (CHECK_PARITY).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/le.h"
#include "qlmemo/records.h"
#include "tests/qlmemo/board.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/mutations.h"
#include "tests/support/tool_run.h"

namespace ql::memo {
namespace {

using namespace ::ql::memo::testing;
using namespace ::ql::testing;

// SmallBoard with each directory file's entries' pointers bent, and with
// what earlier runs and operators leave beside a board.
std::vector<MutatedBoard> BentAndLeftOver(const Tree& board) {
  std::vector<MutatedBoard> boards;
  const int32_t records =
      static_cast<int32_t>(board.at("extended.dat").size() / old_extended::kSize);
  for (const char* dir : {"GENERAL.DIR", "AREAS/UPLOADS.DIR"}) {
    for (int32_t pointer :
         {-2, -1, 0, records - 1, records, records + 1, INT32_MAX, INT32_MIN}) {
      for (size_t entry : {size_t{0}, size_t{2}}) {
        Tree bent = board;
        PutLongint(reinterpret_cast<uint8_t*>(bent[dir].data()),
                   entry * dir_entry::kSize + dir_entry::kDescPointer, pointer);
        boards.push_back({std::string(dir) + " entry " + std::to_string(entry) +
                              " pointing at " + std::to_string(pointer),
                          bent});
      }
    }
  }
  const std::vector<std::pair<std::string, std::string>> leftovers = {
      {"newext.dat", ""},
      {"newext.dat", std::string(extended::kSize * 3, 'n')},
      {"extended.bak", board.at("extended.dat")},
      {"extended.bak", ""},
      {"qlmemo.jnl", ""},
      {"qlmemo.jnl", "QLMEMOJ2"},
      {"qlmemo.jnl", std::string(32, 'j')},
      {"qlmemo.jnl", std::string(16, 'j')},
      {"EXTENDED.DAT", board.at("extended.dat")},
      {"Fbases.dat", board.at("fbases.dat")},
  };
  for (const auto& [name, bytes] : leftovers) {
    Tree left = board;
    left[name] = bytes;
    if (!HostCanHold(left)) continue;
    boards.push_back(
        {name + " of " + std::to_string(bytes.size()) + " bytes left beside it", left});
  }
  Tree upgraded_again = board;
  upgraded_again.erase("extended.dat");
  upgraded_again["extended.dat/"] = "";
  boards.push_back({"extended.dat a directory", upgraded_again});
  return boards;
}

void ExpectCheckAgrees(const std::vector<MutatedBoard>& boards) {
  for (const MutatedBoard& mutated : boards) {
    SCOPED_TRACE(mutated.what);
    TempDir dir;
    WriteTree(dir.path(), mutated.board);
    RunCheckThenTool(QLMEMO_EXE, dir.path());
    RunCheckThenTool(QLMEMO_EXE, dir.path());  // and again, on what the run left
  }
}

TEST(QlmemoParity, FilesEmptiedCutDeletedOrFlipped) {
  ExpectCheckAgrees(Mutations(SmallBoard()));
  Tree demo = {{"fbases.dat", FileBase("GENERAL")},
               {"GENERAL.DIR", Entry(0) + Entry(1) + Entry(-1)},
               {"extended.dat", OldRecord({Line("a")}) + OldRecord({Line("b")})}};
  ExpectCheckAgrees(Mutations(demo));
}

TEST(QlmemoParity, PointersBentAndLeftovers) {
  ExpectCheckAgrees(BentAndLeftOver(SmallBoard()));
}

// Every state an interrupted run leaves: killed at each of its operations.
TEST(QlmemoParity, EveryStateOfAnInterruptedRun) {
  const Tree board = SmallBoard();
  const int ops = CountOperations(QLMEMO_FAULTY_EXE, board);
  ASSERT_GT(ops, 10);
  for (int k = 1; k <= ops; ++k) {
    SCOPED_TRACE("killed at operation " + std::to_string(k));
    TempDir dir;
    WriteTree(dir.path(), board);
    ASSERT_TRUE(
        RunTool(QLMEMO_FAULTY_EXE, dir.path(), {"crash", std::to_string(k)}).killed);
    RunCheckThenTool(QLMEMO_EXE, dir.path());
  }
}

}  // namespace
}  // namespace ql::memo
