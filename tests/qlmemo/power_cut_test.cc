// A power cut at each file operation of the upgrader, on a file system that
// keeps only what was synced. What survives must be either the board as it
// was or a state that one plain rerun finishes exactly.
#include <gtest/gtest.h>

#include <set>

#include "common/console.h"
#include "common/env_wrapper.h"
#include "common/failure.h"
#include "qlmemo/upgrade.h"
#include "tests/qlmemo/board.h"
#include "tests/support/failing_sink.h"
#include "tests/support/mem_env.h"
#include "tests/support/string_sink.h"
#include "tests/support/tool_run.h"

namespace ql::memo {
namespace {

using ::ql::testing::MemEnv;
using ::ql::testing::StringSink;
using ::ql::testing::Tree;
using ::ql::testing::TreeDiff;
using ::ql::testing::WithoutMarkTimes;

constexpr uint32_t kSeeds = 8;

// An Env that says memory is short, so that the copy is gathered (as in
// faulty_short_main.cc).
class ShortOfMemory final : public EnvWrapper {
 public:
  explicit ShortOfMemory(Env& target) : EnvWrapper(target) {}
  uint64_t AvailableMemory() override { return 512 << 10; }
};

// The copy read through a view (MemEnv offers none, so it reads the plain
// way) and the gathered copy: a cut anywhere in either is finished alike.
class QlmemoPowerCut : public ::testing::TestWithParam<bool> {
 protected:
  int Run(MemEnv& env, ConsoleSink& out, ConsoleSink& err) {
    if (!GetParam()) return RunQlmemo(env, out, err);
    ShortOfMemory short_env(env);
    return RunQlmemo(short_env, out, err);
  }
};

// What a cut left, rebooted: seed 0 keeps only what was synced, the others a
// random part of the rest as well. One plain rerun must finish each.
void ExpectEveryRebootFinished(const MemEnv& cut, const Tree& expected,
                               ConsoleSink& operator_lines) {
  for (uint32_t seed = 0; seed < kSeeds; ++seed) {
    SCOPED_TRACE("survivor " + std::to_string(seed));
    MemEnv rebooted(seed == 0 ? cut.Durable() : cut.SurvivorOfPowerCut(seed));
    StringSink rerun_out;
    EXPECT_EQ(RunQlmemo(rebooted, rerun_out, operator_lines), 0) << rerun_out.text();
    EXPECT_EQ(TreeDiff(expected, WithoutMarkTimes(rebooted.Current())), "");
  }
}

TEST_P(QlmemoPowerCut, EveryCutIsFinishedByOneRerun) {
  StringSink operator_lines;
  const Tree board = testing::LargeBoard();
  MemEnv clean(board);
  StringSink clean_out;
  ASSERT_EQ(Run(clean, clean_out, operator_lines), 0);
  const Tree expected = WithoutMarkTimes(clean.Current());

  for (uint64_t k = 1; k <= clean.ops(); ++k) {
    SCOPED_TRACE("power cut at operation " + std::to_string(k));
    MemEnv cut(board);
    cut.ArmPowerCut(k);
    StringSink cut_out;
    EXPECT_NE(Run(cut, cut_out, operator_lines), 0);
    ExpectEveryRebootFinished(cut, expected, operator_lines);
  }
}

// The recovery swept as the fresh run is: from every state that a cut in
// the commit leaves on the disk, a second cut at each operation of the
// recovering run, then one plain rerun.
TEST_P(QlmemoPowerCut, EveryCutOfTheRecoveryIsFinishedByOneRerun) {
  StringSink operator_lines;
  const Tree board = testing::LargeBoard();
  MemEnv clean(board);
  StringSink clean_out;
  ASSERT_EQ(Run(clean, clean_out, operator_lines), 0);
  const Tree expected = WithoutMarkTimes(clean.Current());

  std::set<Tree> states;
  for (uint64_t k = 1; k <= clean.ops(); ++k) {
    MemEnv cut(board);
    cut.ArmPowerCut(k);
    StringSink cut_out;
    Run(cut, cut_out, operator_lines);
    Tree left = cut.Durable();
    auto journal = left.find("qlmemo.jnl");
    if (journal != left.end() && journal->second.size() == 64) states.insert(left);
  }
  ASSERT_GT(states.size(), 3u);
  for (const Tree& state : states) {
    MemEnv recovering(state);
    StringSink out;
    ASSERT_EQ(Run(recovering, out, operator_lines), 0) << out.text();
    ASSERT_EQ(TreeDiff(expected, WithoutMarkTimes(recovering.Current())), "");
    for (uint64_t k = 1; k <= recovering.ops(); ++k) {
      SCOPED_TRACE("recovery cut at operation " + std::to_string(k));
      MemEnv cut(state);
      cut.ArmPowerCut(k);
      StringSink cut_out;
      EXPECT_NE(Run(cut, cut_out, operator_lines), 0);
      ExpectEveryRebootFinished(cut, expected, operator_lines);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, QlmemoPowerCut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Gathered" : "InWalkOrder";
                         });

// Standard output that fails (a full disk behind a redirection, a closed
// pipe) stops the run with the write's error before anything is changed.
TEST(QlmemoConsoleFailure, StopsBeforeTheCommit) {
  StringSink operator_lines;
  const Tree board = testing::SmallBoard();
  // As many writes as a clean run makes: one sink that never fails counts them.
  ::ql::testing::FailingSink counter(INT32_MAX);
  MemEnv clean(board);
  ASSERT_EQ(RunQlmemo(clean, counter, operator_lines), 0);
  ASSERT_GT(counter.writes(), 0);
  for (int n = 1; n <= counter.writes(); ++n) {
    SCOPED_TRACE("console write " + std::to_string(n) + " fails");
    MemEnv env(board);
    ::ql::testing::FailingSink out(n);
    EXPECT_EQ(RunQlmemo(env, out, operator_lines), 101);
    EXPECT_EQ(TreeDiff(board, env.Current()), "");
  }
}

}  // namespace
}  // namespace ql::memo

namespace ql::memo {
namespace {

// The undo cut off at each of its operations: what survives is the upgraded
// board, or a state that one rerun of the undo puts back as the board was
// before the upgrade.
TEST(QlmemoUndoPowerCut, EveryCutIsFinishedByOneRerunOfTheUndo) {
  StringSink operator_lines;
  MemEnv upgrading(testing::LargeBoard());
  StringSink upgrade_out;
  ASSERT_EQ(RunQlmemo(upgrading, upgrade_out, operator_lines), 0);
  CommandLine undo;
  undo.undo = true;
  // Unused, and used (an upload and an edit, carried back).
  for (bool used : {false, true}) {
    SCOPED_TRACE(used ? "used" : "unused");
    Tree upgraded = upgrading.Current();
    if (used) {
      std::string& ext = upgraded["extended.dat"];
      const int32_t upload = static_cast<int32_t>(ext.size() / extended::kSize);
      ext += testing::NewRecord({"uploaded"});
      ext.replace(3 * extended::kSize, extended::kSize, testing::NewRecord({"edited"}));
      upgraded["BIG.DIR"] += testing::Entry(upload, 7);
    }
    MemEnv clean(upgraded);
    StringSink clean_out;
    ASSERT_EQ(RunQlmemo(clean, clean_out, operator_lines, undo), 0)
        << operator_lines.text();
    const Tree expected = clean.Current();
    if (!used) {
      ASSERT_EQ(TreeDiff(testing::LargeBoard(), expected), "");
    }
    for (uint64_t k = 1; k <= clean.ops(); ++k) {
      SCOPED_TRACE("power cut at operation " + std::to_string(k));
      MemEnv cut(upgraded);
      cut.ArmPowerCut(k);
      StringSink cut_out;
      EXPECT_NE(RunQlmemo(cut, cut_out, operator_lines, undo), 0);
      for (uint32_t seed = 0; seed < kSeeds; ++seed) {
        SCOPED_TRACE("survivor " + std::to_string(seed));
        MemEnv rebooted(seed == 0 ? cut.Durable() : cut.SurvivorOfPowerCut(seed));
        StringSink rerun_out;
        EXPECT_EQ(RunQlmemo(rebooted, rerun_out, operator_lines, undo), 0)
            << rerun_out.text();
        EXPECT_EQ(TreeDiff(expected, rebooted.Current()), "");
      }
    }
  }
}

}  // namespace
}  // namespace ql::memo
