// A power cut at each file operation of the upgrader, on a file system that
// keeps only what was synced. What survives must be either the board as it
// was or a state that one plain rerun finishes exactly.
#include <gtest/gtest.h>

#include "common/console.h"
#include "qlmemo/upgrade.h"
#include "tests/qlmemo/board.h"
#include "tests/support/mem_env.h"

namespace ql::memo {
namespace {

using ::ql::testing::MemEnv;
using ::ql::testing::Tree;
using ::ql::testing::TreeDiff;

TEST(QlmemoPowerCut, EveryCutIsFinishedByOneRerun) {
  const Tree board = testing::SmallBoard();
  MemEnv clean(board);
  StringSink clean_out;
  ASSERT_EQ(RunQlmemo(clean, clean_out), 0);
  const Tree expected = clean.Current();

  for (uint64_t k = 1; k <= clean.ops(); ++k) {
    SCOPED_TRACE("power cut at operation " + std::to_string(k));
    MemEnv cut(board);
    cut.ArmPowerCut(k);
    StringSink cut_out;
    EXPECT_NE(RunQlmemo(cut, cut_out), 0);

    MemEnv rebooted(cut.Durable());
    StringSink rerun_out;
    EXPECT_EQ(RunQlmemo(rebooted, rerun_out), 0) << rerun_out.text();
    EXPECT_EQ(TreeDiff(expected, rebooted.Current()), "");
  }
}

}  // namespace
}  // namespace ql::memo
