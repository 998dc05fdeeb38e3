// The upgrader stopped dead, failed, or broken into at each of its file
// operations in turn. Whatever happens, the board is either as it was or one
// plain rerun makes it exactly what an uninterrupted run makes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/qlmemo/board.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/host.h"
#include "tests/support/tool_run.h"

#ifdef _WIN32
#include "tests/support/other_program.h"
#endif

namespace ql::memo {
namespace {

using namespace ::ql::memo::testing;
using namespace ::ql::testing;

// Each sweep runs twice: with the memory the host has, so that the
// descriptions are read through a view of "extended.dat", and with memory
// said to be short, so that they are gathered in its order.
class QlmemoFaults : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    faulty_ = GetParam();
    board_ = LargeBoard();
    WriteTree(dir_.path(), board_);
    clean_run_ = RunTool(QLMEMO_EXE, dir_.path());
    ASSERT_EQ(clean_run_.exit_status, 0);
    clean_ = ReadTree(dir_.path());
    const std::vector<std::string> log = Operations(faulty_, board_);
    ops_ = static_cast<int>(log.size());
    ASSERT_GT(ops_, 10);
    // Each sweep goes the way it is meant to: only the gathered copy opens
    // "newext.dat" besides the look for a leftover, to gather into it.
    bool gathered = std::string(faulty_) == QLMEMO_FAULTY_SHORT_EXE;
    ASSERT_EQ(std::count(log.begin(), log.end(), "open newext.dat") > 1, gathered);
    // Bigger than memory, "extended.dat" is read in the copy's order and
    // summed with reads, never mapped whole.
    ASSERT_EQ(std::count(log.begin(), log.end(), "view extended.dat") > 0, !gathered);
    // The files the commit renames and rewrites are held before its
    // record, so that the sweeps stop and fail the run at each hold too.
    const int recorded = OperationNamed(log, "create qlmemo.jnl");
    for (const char* hold : {"hold extended.dat", "hold newext.dat", "keep BIG.DIR"}) {
      SCOPED_TRACE(hold);
      const int k = OperationNamed(log, hold);
      ASSERT_GT(k, 0);
      ASSERT_LT(k, recorded);
    }
  }

  // The board as it was, but for a "newext.dat" that a stop may leave, a
  // commit record torn while it was being written and a killed run's lock.
  bool Untouched(Tree after) const {
    after = WithoutLeftLock(after);
    after.erase("newext.dat");
    after.erase("newext.ptr");
    if (!Committed(after)) after.erase("qlmemo.jnl");
    return after == board_;
  }
  static bool Committed(const Tree& after) {
    auto journal = after.find("qlmemo.jnl");
    return journal != after.end() && journal->second.size() == 64;
  }

  ToolResult RunFaulty(const std::vector<std::string>& args) {
    WriteTree(dir_.path(), board_);
    return RunTool(faulty_, dir_.path(), args);
  }

  const char* faulty_ = nullptr;
  Tree board_;
  Tree clean_;
  ToolResult clean_run_;
  int ops_ = 0;
  TempDir dir_;
};

TEST_P(QlmemoFaults, KilledAtAnyOperationOneRerunFinishesTheUpgrade) {
  int resumed = 0;
  for (int k = 1; k <= ops_; ++k) {
    SCOPED_TRACE("killed at operation " + std::to_string(k));
    ToolResult killed = RunFaulty({"crash", std::to_string(k)});
    ASSERT_TRUE(killed.killed);
    Tree stopped = ReadTree(dir_.path());
    bool committed = Committed(stopped);
    if (!committed) {
      EXPECT_TRUE(Untouched(stopped)) << TreeDiff(board_, stopped);
    }
    ToolResult rerun = RunTool(QLMEMO_EXE, dir_.path());
    EXPECT_EQ(rerun.exit_status, 0) << rerun.out << rerun.err;
    EXPECT_EQ(rerun.out, committed ? kResumed : clean_run_.out);
    EXPECT_EQ(TreeDiff(clean_, ReadTree(dir_.path())), "");
    resumed += committed;
  }
  EXPECT_GT(resumed, 5) << "the sweep must reach into the commit";
}

// "fail" fails one operation; "fail-from" fails it and every one after it,
// as a disk that stays full, so that the tidying fails too.
TEST_P(QlmemoFaults, FailedOperationNeverPassesForSuccessAndIsFinishedByARerun) {
  for (const auto& [mode, code] : kInjectedFailures) {
    for (int k = 1; k <= ops_; ++k) {
      SCOPED_TRACE(std::string(mode) + ": error " + std::to_string(code) +
                   " at operation " + std::to_string(k));
      ToolResult failed = RunFaulty({mode, std::to_string(k), std::to_string(code)});
      ASSERT_EQ(failed.signal, 0);
      Tree after = ReadTree(dir_.path());
      if (failed.exit_status == 0) {
        EXPECT_EQ(TreeDiff(clean_, after), "")
            << "exit status 0 for an unfinished upgrade";
        continue;
      }
      EXPECT_NE(failed.err, "");
      if (!Committed(after)) {
        EXPECT_TRUE(Untouched(after)) << TreeDiff(board_, after);
        // A disk that fails once lets the run remove what it began.
        if (std::string(mode) == "fail") {
          EXPECT_EQ(after.count("newext.dat"), 0u);
          EXPECT_EQ(after.count("newext.ptr"), 0u);
          EXPECT_EQ(after.count("extptr.bak"), 0u);
        }
      }
      ToolResult rerun = RunTool(QLMEMO_EXE, dir_.path());
      EXPECT_EQ(rerun.exit_status, 0) << rerun.out << rerun.err;
      EXPECT_EQ(TreeDiff(clean_, ReadTree(dir_.path())), "");
    }
  }
}

// The states an interrupted commit leaves, as the clean run's operations
// name them: killed before the operation named, the commit record written
// and synced before it.
std::vector<Tree> CommitStates(const std::string& faulty, const Tree& board) {
  const std::vector<std::string> log = Operations(faulty, board);
  const int journaled = OperationNamed(log, "syncdir qlmemo.jnl");
  EXPECT_GT(journaled, 0);
  std::vector<int> kills = {journaled + 1};
  // Part way through re-pointing: at the commit's open of BIG.DIR, and at
  // the directory file after it.
  for (int k = journaled + 1; k <= static_cast<int>(log.size()); ++k) {
    if (log[static_cast<size_t>(k - 1)] == "open BIG.DIR") {
      kills.push_back(k);
      kills.push_back(k + 2);
      break;
    }
  }
  kills.push_back(OperationNamed(log, "rename extended.dat extended.bak"));
  kills.push_back(OperationNamed(log, "rename newext.dat extended.dat"));
  kills.push_back(OperationNamed(log, "remove qlmemo.jnl"));
  std::vector<Tree> states;
  for (int k : kills) {
    EXPECT_GT(k, journaled);
    TempDir dir;
    WriteTree(dir.path(), board);
    EXPECT_TRUE(RunTool(faulty, dir.path(), {"crash", std::to_string(k)}).killed);
    states.push_back(ReadTree(dir.path()));
  }
  return states;
}

// The recovery is swept as the fresh run is: from each state of an
// interrupted commit, the recovering run is killed or failed at each of
// its operations in turn, and one plain rerun then finishes the upgrade.
// The recovery reads no description, so one way of reading serves.
class QlmemoRecoveryFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    board_ = LargeBoard();
    WriteTree(dir_.path(), board_);
    ASSERT_EQ(RunTool(QLMEMO_EXE, dir_.path()).exit_status, 0);
    clean_ = ReadTree(dir_.path());
    states_ = CommitStates(QLMEMO_FAULTY_EXE, board_);
  }

  // Stops the recovery from `state` as `args` say, then reruns it once.
  void ExpectRerunFinishes(const Tree& state, const std::vector<std::string>& args) {
    WriteTree(dir_.path(), state);
    ToolResult stopped = RunTool(QLMEMO_FAULTY_EXE, dir_.path(), args);
    if (!stopped.killed) {
      ASSERT_EQ(stopped.signal, 0);
      if (stopped.exit_status == 0) {
        EXPECT_EQ(TreeDiff(clean_, ReadTree(dir_.path())), "")
            << "exit status 0 for an unfinished recovery";
        return;
      }
      EXPECT_NE(stopped.err, "");
    }
    ToolResult rerun = RunTool(QLMEMO_EXE, dir_.path());
    EXPECT_EQ(rerun.exit_status, 0) << rerun.out << rerun.err;
    EXPECT_EQ(TreeDiff(clean_, ReadTree(dir_.path())), "");
  }

  Tree board_;
  Tree clean_;
  std::vector<Tree> states_;
  TempDir dir_;
};

TEST_F(QlmemoRecoveryFaults, KilledAtAnyOperation) {
  int runs = 0;
  for (const Tree& state : states_) {
    const int ops = CountOperations(QLMEMO_FAULTY_EXE, state);
    ASSERT_GT(ops, 2);
    for (int k = 1; k <= ops; ++k, ++runs) {
      SCOPED_TRACE("recovery killed at operation " + std::to_string(k));
      ExpectRerunFinishes(state, {"crash", std::to_string(k)});
    }
  }
  EXPECT_GT(runs, 20);
}

// Each kind of failure on its own, so that the sweeps run side by side.
class QlmemoRecoveryFailures : public QlmemoRecoveryFaults,
                               public ::testing::WithParamInterface<InjectedFailure> {};

TEST_P(QlmemoRecoveryFailures, FailedAtAnyOperation) {
  const auto [mode, code] = GetParam();
  for (const Tree& state : states_) {
    const int ops = CountOperations(QLMEMO_FAULTY_EXE, state);
    for (int k = 1; k <= ops; ++k) {
      SCOPED_TRACE(std::string(mode) + ": error " + std::to_string(code) +
                   " at recovery operation " + std::to_string(k));
      ExpectRerunFinishes(state, {mode, std::to_string(k), std::to_string(code)});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, QlmemoRecoveryFailures,
                         ::testing::ValuesIn(kInjectedFailures),
                         [](const ::testing::TestParamInfo<InjectedFailure>& param) {
                           return std::string(param.param.mode == std::string("fail")
                                                  ? "Once"
                                                  : "FromThereOn") +
                                  std::to_string(param.param.code);
                         });

TEST_P(QlmemoFaults, BreakStopsBeforeTheCommitOrWaitsForItsEnd) {
  for (int k = 1; k <= ops_; ++k) {
    SCOPED_TRACE("break at operation " + std::to_string(k));
    ToolResult broken = RunFaulty({"break", std::to_string(k)});
    EXPECT_EQ(broken.exit_status, 255);
    ASSERT_GE(broken.out.size(), 4u);
    std::string shown = broken.out.substr(0, broken.out.size() - 4);
    EXPECT_EQ(broken.out.substr(shown.size()), "^C\r\n");
    // The echo follows the console write that came next: a whole line, or
    // "Processing Completed " with no line end.
    EXPECT_EQ(clean_run_.out.substr(0, shown.size()), shown);
    EXPECT_TRUE(shown.ends_with("\r\n") || shown == clean_run_.out) << shown;
    Tree after = ReadTree(dir_.path());
    if (after == clean_) {
      EXPECT_EQ(shown, clean_run_.out) << "finished, so all was shown";
      EXPECT_NE(broken.err.find("the upgrade is complete"), std::string::npos)
          << broken.err;
    } else {
      EXPECT_TRUE(Untouched(after)) << TreeDiff(clean_, after);
      EXPECT_NE(broken.err.find("stopped by the keyboard break before the commit: "
                                "nothing was changed"),
                std::string::npos)
          << broken.err;
    }
  }
}

#ifndef _WIN32
// SIGTERM (from `kill`, `timeout`, a service manager) and SIGHUP (a closed
// terminal) stop a run as the keyboard break does: before the commit,
// nothing is changed and the large newext.dat is removed; in the commit,
// the run finishes first. What the operator reads says which.
TEST_P(QlmemoFaults, SigtermAndSighupEndARunAsTheKeyboardBreakDoes) {
  const std::vector<std::string> log = Operations(faulty_, board_);
  struct Moment {
    const char* what;
    int k;
    bool finished;
  };
  const Moment moments[] = {
      {"in the walk", OperationNamed(log, "open BIG.DIR"), false},
      {"in the commit", OperationNamed(log, "rename extended.dat extended.bak"), true},
  };
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const Moment& m : moments) {
      SCOPED_TRACE(std::string(strsignal(signal)) + " " + m.what);
      ASSERT_GT(m.k, 0);
      WriteTree(dir_.path(), board_);
      RunningTool run(faulty_, dir_.path(), {"pause", std::to_string(m.k)}, {});
      ASSERT_TRUE(run.WaitUntilStopped());
      run.Signal(signal);
      run.Continue();
      ToolResult r = run.Wait();
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.exit_status, 255);
      EXPECT_TRUE(r.out.ends_with("^C\r\n")) << r.out;
      if (m.finished) {
        EXPECT_NE(r.err.find("the upgrade is complete"), std::string::npos) << r.err;
        EXPECT_EQ(TreeDiff(clean_, ReadTree(dir_.path())), "");
      } else {
        EXPECT_EQ(r.err,
                  "qlmemo: stopped by the keyboard break before the commit: nothing was "
                  "changed\n");
        EXPECT_EQ(TreeDiff(board_, ReadTree(dir_.path())), "");
      }
    }
  }
}

// A standard output whose reader has gone fails the run at its first line,
// with exit status 101 as a failed write has; it says nothing of the disk
// that holds the board, so the advice is not to free space on it.
TEST_P(QlmemoFaults, AClosedStandardOutputIsNotAFullDisk) {
  struct Case {
    const char* exe;
    Tree board;
  };
  const Case cases[] = {
      {QLMEMO_EXE, board_},
      {QLUSER_EXE, {{"fbases.dat", "no user file here"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    WriteTree(dir_.path(), c.board);
    ToolOptions closed;
    closed.output_to_a_closed_pipe = true;
    ToolResult r = RunningTool(c.exe, dir_.path(), {}, closed).Wait();
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_NE(r.err.find("standard output: write: Broken pipe"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("free space"), std::string::npos) << r.err;
    EXPECT_EQ(TreeDiff(c.board, ReadTree(dir_.path())), "");
  }
}
#endif

// A new extended.dat that cannot fit on the disk stops the run after the
// banner, before a byte is written, with what it needs against what there is.
TEST_P(QlmemoFaults, ANewFileThatCannotFitIsRefusedAtTheStart) {
  const uint64_t needed = clean_.at("extended.dat").size();
  for (uint64_t space : {needed - 1, needed}) {
    SCOPED_TRACE(space);
    ToolResult run = RunFaulty({"space", std::to_string(space)});
    if (space == needed) {
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(TreeDiff(clean_, ReadTree(dir_.path())), "");
      continue;
    }
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, kBanner);
    EXPECT_NE(
        run.err.find("the new extended.dat needs " + std::to_string(needed) + " bytes"),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("the disk has " + std::to_string(space) + " bytes"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("free space on the disk first, then run qlmemo again"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(TreeDiff(board_, ReadTree(dir_.path())), "");
  }
}

// One run at a time: a run of either tool that starts while another holds
// the DATA directory changes nothing, and the first then finishes as if
// alone. The first is paused in its walk, and in its commit.
TEST_P(QlmemoFaults, ARunThatStartsWhileAnotherHoldsTheBoardRefuses) {
  const std::vector<std::string> log = Operations(faulty_, board_);
  const int pauses[] = {OperationNamed(log, "open BIG.DIR"),
                        OperationNamed(log, "rename extended.dat extended.bak")};
  for (int k : pauses) {
    SCOPED_TRACE("paused at operation " + std::to_string(k));
    ASSERT_GT(k, 0);
    WriteTree(dir_.path(), board_);
    RunningTool first(faulty_, dir_.path(), {"pause", std::to_string(k)}, {});
    ASSERT_TRUE(first.WaitUntilStopped());
    ExpectRefusedWhileHeld(dir_.path(), {{QLMEMO_EXE, kBanner}, {QLUSER_EXE, ""}});
    first.Continue();
    ToolResult finished = first.Wait();
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    EXPECT_EQ(finished.out, clean_run_.out);
    EXPECT_EQ(TreeDiff(clean_, ReadTree(dir_.path())), "");
  }
}

// A refusal before the commit whose run cannot remove the newext.dat it
// wrote (a disk that fails from the hold on) says what is left, and never
// that nothing was changed; on a full disk, what to delete and free.
TEST_P(QlmemoFaults, ARefusalThatLeavesItsNewFileSaysSo) {
  const int k = OperationNamed(Operations(faulty_, board_), "hold extended.dat");
  ASSERT_GT(k, 0);
  for (int code : {5, 101}) {
    SCOPED_TRACE("error " + std::to_string(code) + " from the hold on");
    ToolResult r = RunFaulty({"fail-from", std::to_string(k), std::to_string(code)});
    r.err = OperatorText(r.err);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, clean_run_.out + "\r\n");
    EXPECT_EQ(r.err.find("nothing was changed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the run failed: hold extended.dat: "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; the board is as it was, but newext.dat and newext.ptr, "
                         "which this run wrote, are left behind: delete them\n"),
              std::string::npos)
        << r.err;
    if (code == 101) {
      EXPECT_TRUE(
          r.err.ends_with("qlmemo: the board is as it was: delete newext.dat and "
                          "newext.ptr and free space on the disk, then run qlmemo "
                          "again\n"))
          << r.err;
    }
    Tree after = ReadTree(dir_.path());
    EXPECT_EQ(after.count("newext.dat"), 1u);
    after.erase("newext.dat");
    after.erase("newext.ptr");
    EXPECT_EQ(TreeDiff(board_, after), "");
  }
}

// One lock per folder, however it is reached: a run through another spelling
// of the DATA directory (a link to it or to its parent, a second mount) is
// refused as one through the same spelling is.
TEST_P(QlmemoFaults, ARunThroughAnotherSpellingOfTheFolderRefuses) {
  const int k = OperationNamed(Operations(faulty_, board_), "open BIG.DIR");
  ASSERT_GT(k, 0);
  TempDir scratch;
  std::vector<std::filesystem::path> spellings =
      OtherSpellings(dir_.path(), scratch.path());
#ifndef _WIN32
  // And a second mount of the folder, where the host lets the tests mount.
  std::filesystem::create_directory(scratch.path() / "mounted");
  BindMount mounted(dir_.path(), scratch.path() / "mounted");
  if (mounted.mounted()) spellings.push_back(scratch.path() / "mounted");
#endif
  WriteTree(dir_.path(), board_);
  RunningTool first(faulty_, dir_.path(), {"pause", std::to_string(k)}, {});
  ASSERT_TRUE(first.WaitUntilStopped());
  for (const std::filesystem::path& spelling : spellings) {
    SCOPED_TRACE(spelling.string());
    ExpectRefusedWhileHeld(spelling, {{QLMEMO_EXE, kBanner}, {QLUSER_EXE, ""}});
  }
  first.Continue();
  ToolResult finished = first.Wait();
  EXPECT_EQ(finished.exit_status, 0) << finished.err;
  EXPECT_EQ(TreeDiff(clean_, ReadTree(dir_.path())), "");
}

// An upload or an edit between the copy and the commit would leave entries
// pointing at the wrong descriptions: the run stops with the board as it
// stands, the change included.
TEST_P(QlmemoFaults, ABoardThatChangesBeforeTheCommitIsLeftAsItIs) {
  const std::vector<std::string> log = Operations(faulty_, board_);
  const int k = OperationNamed(log, "close newext.dat");
  ASSERT_GT(k, 0);
  struct Change {
    const char* what;
    const char* file;
    void (*change)(std::string&);
    const char* removed = nullptr;  // and a later file gone
  };
  const Change changes[] = {
      {"an upload appended", "GENERAL.DIR", [](std::string& f) { f += Entry(0, 77); }},
      // The change is what the check finds first, before the file after it.
      {"an upload appended, the next directory file gone", "GENERAL.DIR",
       [](std::string& f) { f += Entry(0, 77); }, "BIG.DIR"},
      {"part of an entry appended", "GENERAL.DIR",
       [](std::string& f) { f += Entry(0, 77).substr(0, 10); }},
      {"an entry edited in place", "BIG.DIR", [](std::string& f) { f[1000] ^= 1; }},
      {"a file base added", "fbases.dat", [](std::string& f) { f += FileBase("EMPTY"); }},
      // The text of BIG's first description, which the copy has read.
      {"a description corrected in place", "extended.dat",
       [](std::string& f) { f[5 * old_extended::kSize + 2] ^= 1; }},
      {"extended.dat shortened", "extended.dat",
       [](std::string& f) { f.resize(f.size() - old_extended::kSize); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    WriteTree(dir_.path(), board_);
    RunningTool run(faulty_, dir_.path(), {"pause", std::to_string(k)}, {});
    ASSERT_TRUE(run.WaitUntilStopped());
    Tree changed = board_;
    c.change(changed[c.file]);
    if (c.removed != nullptr) {
      changed.erase(c.removed);
      std::filesystem::remove(dir_.path() / c.removed);
    }
    // In place, as the board writes: the run holds some of these files open
    // (and on Windows, where a mapped file cannot be cut short, the file
    // is written over rather than emptied first).
    const std::filesystem::path path = dir_.path() / c.file;
    if (changed[c.file].size() < board_[c.file].size()) {
      std::error_code refused;
      std::filesystem::resize_file(path, changed[c.file].size(), refused);
#ifdef _WIN32
      if (refused) {
        run.Continue();
        EXPECT_EQ(run.Wait().exit_status, 0);
        continue;
      }
#endif
      ASSERT_FALSE(refused) << refused.message();
    } else {
      std::fstream(path, std::ios::binary | std::ios::in | std::ios::out)
          << changed[c.file];
    }
    run.Continue();
    ToolResult r = run.Wait();
    EXPECT_EQ(r.exit_status, 1);
    // What the screen shows: "Processing Completed " is not the last word.
    // Its line is ended, and the refusal says that the run failed.
    EXPECT_EQ(r.out, clean_run_.out + "\r\n");
    EXPECT_TRUE(
        r.err.starts_with("qlmemo: the run failed: " + std::string(c.file) + " changed"))
        << r.err;
    EXPECT_NE(r.err.find("take the board down and run qlmemo again"), std::string::npos)
        << r.err;
    EXPECT_EQ(TreeDiff(changed, ReadTree(dir_.path())), "");
  }
}

// "extended.dat" cut short while the copy reads it: whatever the copy then
// finds, the run never reports success, and the board is as it stands.
TEST_P(QlmemoFaults, AnExtendedFileShortenedDuringTheCopyNeverPassesForSuccess) {
  const std::vector<std::string> log = Operations(faulty_, board_);
  const int k = OperationNamed(log, "open BIG.DIR");
  ASSERT_GT(k, 0);
  for (size_t keep :
       {size_t{0}, size_t{5 * old_extended::kSize}, board_["extended.dat"].size() / 2}) {
    SCOPED_TRACE("cut to " + std::to_string(keep) + " bytes");
    WriteTree(dir_.path(), board_);
    RunningTool run(faulty_, dir_.path(), {"pause", std::to_string(k)}, {});
    ASSERT_TRUE(run.WaitUntilStopped());
    std::error_code refused;
    std::filesystem::resize_file(dir_.path() / "extended.dat", keep, refused);
#ifdef _WIN32
    // Windows shortens no file that another process has mapped: there the
    // board cannot do this to a run.
    if (refused) {
      run.Continue();
      EXPECT_EQ(run.Wait().exit_status, 0);
      continue;
    }
#endif
    ASSERT_FALSE(refused) << refused.message();
    Tree changed = board_;
    changed["extended.dat"].resize(keep);
    run.Continue();
    ToolResult r = run.Wait();
    EXPECT_NE(r.exit_status, 0) << r.out;
    EXPECT_NE(r.err, "");
    changed.erase("newext.dat");
    EXPECT_EQ(TreeDiff(changed, ReadTree(dir_.path())), "");
  }
}

// Killed while re-pointing, then the board used before the rerun: entries
// moved or replaced, the count of descriptions the same. Re-pointed by walk
// order, entries would show their neighbours' descriptions. The rerun sees
// the board is not the one the copy read, re-points nothing more, and says
// that the backup must be put back.
TEST_P(QlmemoFaults, ARerunRefusesABoardChangedAfterTheUpgradeBegan) {
  const std::vector<std::string> log = Operations(faulty_, board_);
  const int journaled = OperationNamed(log, "syncdir qlmemo.jnl");
  ASSERT_GT(journaled, 0);
  int k = journaled;
  while (k <= static_cast<int>(log.size()) &&
         log[static_cast<size_t>(k - 1)] != "open BIG.DIR")
    ++k;
  ASSERT_LE(k, static_cast<int>(log.size()));
  struct Change {
    const char* what;
    const char* file;
    void (*change)(std::string&);
  };
  const Change changes[] = {
      {"two described entries swapped, not yet re-pointed", "BIG.DIR",
       [](std::string& f) {
         std::string first = f.substr(0, dir_entry::kSize);
         f.replace(0, dir_entry::kSize, f, dir_entry::kSize, dir_entry::kSize);
         f.replace(dir_entry::kSize, dir_entry::kSize, first);
       }},
      {"two described entries swapped, already re-pointed", "GENERAL.DIR",
       [](std::string& f) {
         std::string first = f.substr(0, dir_entry::kSize);
         f.replace(0, dir_entry::kSize, f, dir_entry::kSize, dir_entry::kSize);
         f.replace(dir_entry::kSize, dir_entry::kSize, first);
       }},
      {"one file deleted and another uploaded", "BIG.DIR",
       [](std::string& f) {
         f.erase(0, dir_entry::kSize);
         f += Entry(7, 200);
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    ToolResult killed = RunFaulty({"crash", std::to_string(k)});
    ASSERT_TRUE(killed.killed);
    Tree used = WithoutLeftLock(ReadTree(dir_.path()));
    c.change(used[c.file]);
    WriteTree(dir_.path(), used);
    ToolResult rerun = RunTool(QLMEMO_EXE, dir_.path());
    EXPECT_NE(rerun.exit_status, 0);
    EXPECT_EQ(rerun.out.rfind(kBanner + "Completing an interrupted upgrade\r\n", 0), 0u)
        << rerun.out;
    EXPECT_NE(rerun.err.find("changed after the upgrade began"), std::string::npos)
        << rerun.err;
    EXPECT_NE(rerun.err.find("backup"), std::string::npos) << rerun.err;
    EXPECT_NE(rerun.err.find(c.file), std::string::npos) << rerun.err;
    // That advice alone: a rerun would refuse again, so no line says that
    // one completes the upgrade.
    EXPECT_EQ(rerun.err.find("run qlmemo again to complete it"), std::string::npos)
        << rerun.err;
    EXPECT_EQ(std::count(rerun.err.begin(), rerun.err.end(), '\n'), 1) << rerun.err;
    EXPECT_EQ(TreeDiff(used, ReadTree(dir_.path())), "");
  }
}

#ifdef _WIN32
// A file that another program has open without sharing what the commit
// needs, or that is read-only, stops the run before anything has changed:
// exit 1, the file and what to do on standard error, every byte as it was
// and no new file left. Once it is let go, a rerun upgrades. POSIX hosts
// have no share modes: there such a program does not stand in the way.
// So for the faulty build, whose Env opens a file for every size, and for
// the tool itself, whose count of entries before the copy reads the sizes
// from the directory and meets the refusal only at the copy's open.
TEST_P(QlmemoFaults, AFileInUseOrReadOnlyStopsTheRunWithNothingChanged) {
  const size_t big = clean_run_.out.find(DirLine("BIG")) + DirLine("BIG").size();
  struct Case {
    const char* file;
    DWORD access;  // the other program's; 0 for a read-only file
    DWORD share;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      // Met after the walk: the screen's last line is ended, so that the
      // refusal on standard error does not read as its end.
      {"extended.dat", kReadWrite, kSharesReadWrite, clean_run_.out + "\r\n",
       "qlmemo: the run failed: extended.dat: the file is in use by another program"},
      {"BIG.DIR", GENERIC_READ, FILE_SHARE_READ,
       clean_run_.out.substr(0, big) + kNotDataDirectory,
       "BIG.DIR: the file is in use by another program"},
      {"BIG.DIR", 0, 0, clean_run_.out.substr(0, big) + kNotDataDirectory,
       "clear its read-only attribute (attrib -r BIG.DIR)"},
  };
  for (const Case& c : cases) {
    for (const bool tool : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (c.access ? " in use" : " read-only") +
                   (tool ? ", the tool" : ""));
      WriteTree(dir_.path(), board_);
      const std::filesystem::path path = dir_.path() / c.file;
      ToolResult run;
      {
        std::optional<OtherProgram> other;
        if (c.access != 0) {
          other.emplace(path, c.access, c.share);
          ASSERT_TRUE(other->has_it()) << other->error();
        } else {
          ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
          // Wine run by root lets root write it all the same.
          if (OtherProgram(path, kReadWrite, FILE_SHARE_READ).has_it()) {
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            continue;
          }
        }
        run = tool ? RunTool(QLMEMO_EXE, dir_.path())
                   : RunTool(faulty_, dir_.path(), {"count"});
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      }
      EXPECT_EQ(run.exit_status, 1) << run.err;
      EXPECT_EQ(run.out, c.out);
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
      if (c.access != 0) {
        EXPECT_NE(run.err.find("take the board down"), std::string::npos) << run.err;
      }
      EXPECT_EQ(TreeDiff(board_, ReadTree(dir_.path())), "");

      ToolResult rerun = RunTool(QLMEMO_EXE, dir_.path());
      EXPECT_EQ(rerun.exit_status, 0) << rerun.err;
      EXPECT_EQ(TreeDiff(clean_, ReadTree(dir_.path())), "");
    }
  }
}

// From its hold to the end of the run, a file the commit changes turns away
// a program that would not share what the commit needs; the run then ends
// as if alone.
TEST_P(QlmemoFaults, AHeldFileTurnsAwayAProgramThatWouldNotShareIt) {
  const int k = OperationNamed(Operations(faulty_, board_), "create qlmemo.jnl");
  ASSERT_GT(k, 0);
  WriteTree(dir_.path(), board_);
  RunningTool run(faulty_, dir_.path(), {"pause", std::to_string(k)}, {});
  ASSERT_TRUE(run.WaitUntilStopped());
  const OtherOpen cases[] = {
      {"extended.dat", kReadWrite, kSharesReadWrite},
      {"newext.dat", kReadWrite, kSharesReadWrite},
      {"BIG.DIR", GENERIC_READ, FILE_SHARE_READ},
  };
  for (const OtherOpen& c : cases) {
    SCOPED_TRACE(c.file);
    OtherProgram other(dir_.path() / c.file, c.access, c.share);
    EXPECT_FALSE(other.has_it());
    EXPECT_EQ(other.error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  run.Continue();
  ToolResult finished = run.Wait();
  EXPECT_EQ(finished.exit_status, 0) << finished.err;
  EXPECT_EQ(finished.out, clean_run_.out);
  EXPECT_EQ(TreeDiff(clean_, ReadTree(dir_.path())), "");
}
#endif

INSTANTIATE_TEST_SUITE_P(Reads, QlmemoFaults,
                         ::testing::Values(QLMEMO_FAULTY_EXE, QLMEMO_FAULTY_SHORT_EXE),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return param.index == 0 ? "ThroughAView" : "Gathered";
                         });

}  // namespace
}  // namespace ql::memo
