// A power cut at each file operation of the conversion, on a file system
// that keeps only what was synced: the new file's bytes and every rename
// must reach the disk in an order that one plain rerun can always finish.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/console.h"
#include "qluser/run.h"
#include "qluser/undo.h"
#include "tests/qluser/user_files.h"
#include "tests/support/mem_env.h"
#include "tests/support/string_sink.h"
#include "tests/support/tool_run.h"

namespace ql::user::testing {
namespace {

using namespace ::ql::testing;

// Cuts the power at each of the `ops` file operations that `run` makes on
// `board`, then runs it once more on what survived: that run must leave
// `expected`, and say it had nothing to do only when it found `expected`.
void CutAtEveryOperation(const Tree& board, uint64_t ops, const Tree& expected,
                         const std::function<int(MemEnv&, StringSink&)>& run) {
  for (uint64_t k = 1; k <= ops; ++k) {
    SCOPED_TRACE("power cut at operation " + std::to_string(k) + " of " +
                 std::to_string(ops));
    MemEnv cut(board);
    cut.ArmPowerCut(k);
    StringSink cut_out;
    EXPECT_NE(run(cut, cut_out), 0);

    // Seed 0: only what was synced survives; the others keep a random
    // part of the rest as well.
    for (uint32_t seed = 0; seed < 8; ++seed) {
      SCOPED_TRACE("survivor " + std::to_string(seed));
      const Tree survived = seed == 0 ? cut.Durable() : cut.SurvivorOfPowerCut(seed);
      MemEnv rebooted(survived);
      StringSink rerun_out;
      int status = run(rebooted, rerun_out);
      if (WithoutMarkTimes(survived) == expected) {
        EXPECT_EQ(status, 1);
      } else {
        EXPECT_EQ(status, 0) << rerun_out.text();
      }
      EXPECT_EQ(TreeDiff(expected, WithoutMarkTimes(rebooted.Current())), "");
    }
  }
}

TEST(QluserPowerCut, EveryCutIsFinishedByOneRerun) {
  StringSink operator_lines;
  const std::string old_file = OldUsersFile(3, 100);
  const Tree expected = ConvertedBoard(old_file);
  const Tree boards[] = {
      {{"USERS.DAT", old_file}},
      {{"USERS.OLD", old_file}, {"QLUSER.TMP", "junk"}},
  };
  for (const Tree& board : boards) {
    MemEnv clean(board);
    StringSink clean_out;
    ASSERT_EQ(RunQluser(clean, clean_out, operator_lines), 0);
    ASSERT_EQ(TreeDiff(expected, WithoutMarkTimes(clean.Current())), "");
    // A run that reports success has put it all on the disk.
    EXPECT_EQ(TreeDiff(expected, WithoutMarkTimes(clean.Durable())), "");

    CutAtEveryOperation(board, clean.ops(), expected, [&](MemEnv& env, StringSink& out) {
      return RunQluser(env, out, operator_lines);
    });
  }
}

// The same for qluser --undo: a board given back whole, and one carried
// back with random texts, which MemEnv draws alike in every run.
TEST(QluserPowerCut, EveryCutOfAnUndoIsFinishedByOneMoreUndo) {
  StringSink operator_lines;
  const std::string old_file = OldUsersFile(3, 100);
  const UsedBoard used = MakeUsedBoard(/*add_user=*/true, /*change_text=*/true);
  const Tree boards[] = {
      {{"USERS.DAT", NewUsersFile(old_file)}, {"USERS.OLD", old_file}},
      ConvertedBoard(old_file),  // the mark of the conversion beside
      {{"USERS.DAT", used.new_file}, {"USERS.OLD", used.old_file}},
      {{"USERS.NEW", used.new_file},
       {"USERS.OLD", used.old_file},
       {"QLUNDO.TMP", "junk"}},
  };
  for (const Tree& board : boards) {
    MemEnv clean(board);
    StringSink clean_out;
    ASSERT_EQ(RunUndo(clean, clean_out, operator_lines, true), 0)
        << operator_lines.text();
    const Tree expected = clean.Current();
    EXPECT_EQ(TreeDiff(expected, clean.Durable()), "");
    ASSERT_EQ(expected.count("USERS.OLD"), 0u);
    ASSERT_EQ(expected.count("QLUSER.UPG"), 0u);

    CutAtEveryOperation(board, clean.ops(), expected, [&](MemEnv& env, StringSink& out) {
      return RunUndo(env, out, operator_lines, true);
    });
  }
}

}  // namespace
}  // namespace ql::user::testing
