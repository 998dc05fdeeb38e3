// A power cut at each file operation of the conversion, on a file system
// that keeps only what was synced: the new file's bytes and every rename
// must reach the disk in an order that one plain rerun can always finish.
#include <gtest/gtest.h>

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

    for (uint64_t k = 1; k <= clean.ops(); ++k) {
      SCOPED_TRACE("power cut at operation " + std::to_string(k) + " of " +
                   std::to_string(clean.ops()));
      MemEnv cut(board);
      cut.ArmPowerCut(k);
      StringSink cut_out;
      EXPECT_NE(RunQluser(cut, cut_out, operator_lines), 0);

      // Seed 0: only what was synced survives; the others keep a random
      // part of the rest as well.
      for (uint32_t seed = 0; seed < 8; ++seed) {
        SCOPED_TRACE("survivor " + std::to_string(seed));
        const Tree survived = seed == 0 ? cut.Durable() : cut.SurvivorOfPowerCut(seed);
        MemEnv rebooted(survived);
        StringSink rerun_out;
        int status = RunQluser(rebooted, rerun_out, operator_lines);
        if (WithoutMarkTimes(survived) == expected) {
          EXPECT_EQ(status, 1);
        } else {
          EXPECT_EQ(status, 0) << rerun_out.text();
        }
        EXPECT_EQ(TreeDiff(expected, WithoutMarkTimes(rebooted.Current())), "");
      }
    }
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

    for (uint64_t k = 1; k <= clean.ops(); ++k) {
      SCOPED_TRACE("power cut at operation " + std::to_string(k) + " of " +
                   std::to_string(clean.ops()));
      MemEnv cut(board);
      cut.ArmPowerCut(k);
      StringSink cut_out;
      EXPECT_NE(RunUndo(cut, cut_out, operator_lines, true), 0);
      for (uint32_t seed = 0; seed < 8; ++seed) {
        SCOPED_TRACE("survivor " + std::to_string(seed));
        const Tree survived = seed == 0 ? cut.Durable() : cut.SurvivorOfPowerCut(seed);
        MemEnv rebooted(survived);
        StringSink rerun_out;
        int status = RunUndo(rebooted, rerun_out, operator_lines, true);
        EXPECT_EQ(status, survived == expected ? 1 : 0);
        EXPECT_EQ(TreeDiff(expected, rebooted.Current()), "");
      }
    }
  }
}

}  // namespace
}  // namespace ql::user::testing
