// qluser_faulty: the run over an Env that kills the process, fails an
// operation or notes a keyboard break at its k-th file operation, for every
// k the run makes. Whatever happens the users are never lost: the board is
// as it was, or converted, or one plain rerun of qluser converts it.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/dos_error.h"
#include "tests/qlmemo/board.h"
#include "tests/qluser/user_files.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/tool_run.h"

namespace ql::user::testing {
namespace {

using namespace ::ql::testing;

const std::string kOld = OldUsersFile(3, 100);
const Tree kConverted = ConvertedBoard(kOld);

struct FaultBoard {
  const char* what;
  Tree before;
  // A run that does not complete must leave a fresh board exactly as it
  // was; the traces of an earlier run may be left or tidied.
  bool kept_exactly;
};

void PrintTo(const FaultBoard& board, std::ostream* os) { *os << board.what; }

const FaultBoard kBoards[] = {
    {"Fresh", {{"USERS.DAT", kOld}}, true},
    {"LeftBeforeCommit", {{"USERS.DAT", kOld}, {"QLUSER.TMP", "junk"}}, false},
    {"LeftInCommit", {{"USERS.OLD", kOld}, {"QLUSER.TMP", "junk"}}, false},
};

// "Runtime error NNN at SSSS:OOOO." and the line end, NNN being `code`.
bool IsRuntimeErrorLine(const std::string& out, int code) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "Runtime error %03d at ", code);
  const std::string place = "XXXX:XXXX";
  const std::string start(prefix), end = ".\r\n";
  if (out.size() != start.size() + place.size() + end.size()) return false;
  if (out.compare(0, start.size(), start) != 0) return false;
  if (out.compare(out.size() - end.size(), end.size(), end) != 0) return false;
  for (size_t i = 0; i < place.size(); ++i) {
    char c = out[start.size() + i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (place[i] == ':' ? c != ':' : !hex) return false;
  }
  return true;
}

// A plain rerun of qluser must complete the conversion or, when there is
// nothing left to do, change nothing.
void ExpectRerunFinishes(const TempDir& board) {
  Tree left = WithoutLeftLock(ReadTree(board.path()));
  ToolResult rerun = RunTool(QLUSER_EXE, board.path());
  if (left == kConverted) {
    EXPECT_EQ(rerun.exit_status, 1);
    EXPECT_EQ(rerun.out, kNotDataDirectory);
  } else {
    EXPECT_EQ(rerun.exit_status, 0) << rerun.err;
    EXPECT_TRUE(rerun.out.empty() || rerun.out == kFinishedEarlierRun) << rerun.out;
  }
  EXPECT_EQ(TreeDiff(kConverted, ReadTree(board.path())), "");
}

class QluserFaults : public ::testing::TestWithParam<FaultBoard> {
 protected:
  void SetUp() override {
    log_ = Operations(QLUSER_FAULTY_EXE, GetParam().before);
    operations_ = static_cast<int>(log_.size());
    ASSERT_GT(operations_, 0);
  }

  // What the k-th operation of a run is, "open" or "rename" say: the runs
  // are the same as the clean one up to the fault.
  std::string Kind(int k) const {
    const std::string& op = log_[static_cast<size_t>(k - 1)];
    return op.substr(0, op.find(' '));
  }

  // The commit is the run's tail once the new file is on the disk: its
  // check of the old file, then its renames. A break noted before it stops
  // the run unconverted, one noted in it lets it finish.
  int CommitBegins() const {
    for (int k = 1; k <= operations_; ++k) {
      if (log_[static_cast<size_t>(k - 1)] == "syncdir QLUSER.TMP") return k + 1;
    }
    return operations_ + 1;
  }

  // Runs the fault build on a fresh copy of the board.
  ToolResult RunFaulty(const TempDir& board, const std::vector<std::string>& args) {
    WriteTree(board.path(), GetParam().before);
    return RunTool(QLUSER_FAULTY_EXE, board.path(), args);
  }

  void ExpectFailureHandled(const char* mode, int code, int k);

  std::vector<std::string> log_;
  int operations_ = 0;
};

TEST_P(QluserFaults, KilledAtAnyOperation) {
  for (int k = 1; k <= operations_; ++k) {
    SCOPED_TRACE("killed at operation " + std::to_string(k));
    TempDir board;
    ToolResult run = RunFaulty(board, {"crash", std::to_string(k)});
    ASSERT_TRUE(run.killed);
    ExpectRerunFinishes(board);
  }
}

// "fail" fails one operation; "fail-from" fails it and every one after it,
// as a disk that stays full, so that the undo and the tidying fail too.
TEST_P(QluserFaults, FailureAtAnyOperation) {
  for (const auto& [mode, code] : kInjectedFailures) {
    for (int k = 1; k <= operations_; ++k) {
      SCOPED_TRACE(std::string(mode) + ": error " + std::to_string(code) +
                   " at operation " + std::to_string(k));
      ExpectFailureHandled(mode, code, k);
    }
  }
}

void QluserFaults::ExpectFailureHandled(const char* mode, int code, int k) {
  TempDir board;
  ToolResult run = RunFaulty(board, {mode, std::to_string(k), std::to_string(code)});
  ASSERT_EQ(run.signal, 0);
  // The failure that decides the run: the removal of an earlier run's
  // leftover is let go, so under "fail-from" the operation after it decides.
  int deciding = k;
  if (std::string(mode) == "fail-from") {
    while (deciding < operations_ && Kind(deciding) == "remove") ++deciding;
  }
  const std::string failed = Kind(deciding);
  if (run.exit_status == 0) {
    // Only the removal of an earlier run's leftover may fail unheeded:
    // the new file is written afresh over it.
    EXPECT_EQ(failed, "remove");
    EXPECT_EQ(run.out, GetParam().before.count("USERS.DAT") ? "" : kFinishedEarlierRun);
    EXPECT_EQ(TreeDiff(kConverted, ReadTree(board.path())), "");
    return;
  }
  // Another run holding the board, or a file that the commit could not
  // hold for its rename (in use by another program, read-only): refused
  // before anything changed.
  if (failed == "lock" || failed == "hold") {
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
  } else if ((failed == "open" || failed == "size" || failed == "create") &&
             deciding < CommitBegins()) {
    // Opening the files is tested; the check of the old file in the commit
    // is not.
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, kNotDataDirectory);
  } else {
    EXPECT_EQ(run.exit_status, code) << run.err;
    EXPECT_TRUE(IsRuntimeErrorLine(run.out, code)) << run.out;
  }
  EXPECT_NE(run.err, "");
  // A write that found the disk full: the advice is to make room first.
  if (code == dos::kDiskWriteError && (failed == "create" || failed == "write")) {
    EXPECT_NE(run.err.find("free space on the disk first, then run qluser again"),
              std::string::npos)
        << run.err;
  }
  // A disk that keeps failing lets the run neither undo its renames nor
  // remove its new file: then only the rerun below must finish the job.
  if (GetParam().kept_exactly && std::string(mode) == "fail") {
    EXPECT_EQ(TreeDiff(GetParam().before, ReadTree(board.path())), "");
  }
  ExpectRerunFinishes(board);
}

TEST_P(QluserFaults, BreakAtAnyOperation) {
  const int commit_begins = CommitBegins();
  for (int k = 1; k <= operations_; ++k) {
    SCOPED_TRACE("break at operation " + std::to_string(k));
    TempDir board;
    ToolResult run = RunFaulty(board, {"break", std::to_string(k)});
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(run.out, "");
    Tree left = WithoutLeftLock(ReadTree(board.path()));
    if (k >= commit_begins) {
      EXPECT_EQ(TreeDiff(kConverted, left), "");
      EXPECT_NE(run.err.find("the conversion is complete"), std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.err.find("stopped by the keyboard break before the commit: nothing "
                             "was changed"),
                std::string::npos)
          << run.err;
      if (GetParam().kept_exactly) {
        EXPECT_EQ(TreeDiff(GetParam().before, left), "");
      } else {
        EXPECT_NE(left, kConverted);
      }
    }
    // Only an unfinished commit keeps QLUSER.TMP: it marks the job as open.
    if (GetParam().before.count("USERS.DAT")) {
      EXPECT_EQ(left.count("QLUSER.TMP"), 0u);
    }
    ExpectRerunFinishes(board);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, QluserFaults, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<FaultBoard>& board) {
                           return std::string(board.param.what);
                         });

// One run at a time: a run of either tool that starts while qluser holds the
// DATA directory changes nothing, and the first then finishes as if alone.
// The first is paused while it writes the new file, and in its commit.
TEST(QluserOneRunAtATime, ARunThatStartsWhileAnotherHoldsTheBoardRefuses) {
  const Tree fresh = {{"USERS.DAT", kOld}};
  const std::vector<std::string> log = Operations(QLUSER_FAULTY_EXE, fresh);
  const int pauses[] = {OperationNamed(log, "write QLUSER.TMP"),
                        OperationNamed(log, "rename USERS.DAT USERS.OLD")};
  for (int k : pauses) {
    SCOPED_TRACE("paused at operation " + std::to_string(k));
    ASSERT_GT(k, 0);
    TempDir board;
    WriteTree(board.path(), fresh);
    RunningTool first(QLUSER_FAULTY_EXE, board.path(), {"pause", std::to_string(k)}, {});
    ASSERT_TRUE(first.WaitUntilStopped());
    ExpectRefusedWhileHeld(
        board.path(), {{QLUSER_EXE, ""}, {QLMEMO_EXE, ::ql::memo::testing::kBanner}});
    first.Continue();
    ToolResult finished = first.Wait();
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    EXPECT_EQ(TreeDiff(kConverted, ReadTree(board.path())), "");
  }
}

// A new USERS.DAT that cannot fit on the disk stops the run at its start,
// with what it needs against what there is: nothing is written.
TEST(QluserRoom, ANewFileThatCannotFitIsRefusedAtTheStart) {
  const std::string tmp_of_new_size(NewUsersFile(kOld).size(), 'x');
  struct Case {
    const char* what;
    Tree before;
    uint64_t free_bytes;
    bool fits;
    const char* advice;
  };
  const Case cases[] = {
      {"one byte short", {{"USERS.DAT", kOld}}, 1535, false, "then run qluser again"},
      {"just enough", {{"USERS.DAT", kOld}}, 1536, true, ""},
      {"an unfinished commit's QLUSER.TMP is written again in its own room",
       {{"USERS.OLD", kOld}, {"QLUSER.TMP", tmp_of_new_size}},
       0,
       true,
       ""},
      {"an unfinished commit, short of room",
       {{"USERS.OLD", kOld}, {"QLUSER.TMP", "junk"}},
       1000,
       false,
       "then run qluser again to complete it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir board;
    WriteTree(board.path(), c.before);
    ToolResult run =
        RunTool(QLUSER_FAULTY_EXE, board.path(), {"space", std::to_string(c.free_bytes)});
    if (c.fits) {
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(TreeDiff(kConverted, ReadTree(board.path())), "");
      continue;
    }
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(
                  "the new USERS.DAT needs 1536 bytes (1.5 KiB); the disk has " +
                  std::to_string(c.free_bytes + (c.before.count("QLUSER.TMP") ? 4 : 0)) +
                  " bytes"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("free space on the disk first, " + std::string(c.advice)),
              std::string::npos)
        << run.err;
    EXPECT_EQ(TreeDiff(c.before, ReadTree(board.path())), "");
  }
}

// A node of the board still up rewrites a user, or adds one, while qluser
// converts: the new file would lack the change. Up to the last moment before
// the new file takes the name USERS.DAT, the run sees it and stops with the
// board as it stands, the change included.
// Writes `bytes` over the start of file `path`, in place. On Windows it
// shares every access, as a program must to open a file that the run holds
// for its commit: one that does not share deletion cannot open it then.
void RewriteInPlace(const std::filesystem::path& path, const std::string& bytes) {
#ifdef _WIN32
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_TRUE(
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
  CloseHandle(file);
#else
  std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << bytes;
#endif
}

TEST(QluserChangedDuringTheRun, ARecordRewrittenOrAddedStopsTheRun) {
  struct Change {
    const char* what;
    void (*change)(std::string&);
  };
  const Change changes[] = {
      {"a user's name rewritten", [](std::string& f) { f[1567 + 3] ^= 1; }},
      {"the last user's last byte",
       [](std::string& f) { f[f.size() / 1567 * 1567 - 1] ^= 0x40; }},
      {"a user added", [](std::string& f) { f = OldUsersFile(f.size() / 1567 + 1, 0); }},
  };
  // The check before the commit reads a large file in blocks, on several
  // threads: a change in its last block is seen too.
  for (const std::string& old : {kOld, OldUsersFile(1000, 100)}) {
    const Tree fresh = {{"USERS.DAT", old}};
    const std::vector<std::string> log = Operations(QLUSER_FAULTY_EXE, fresh);
    // The large file's first write comes before the conversion has read
    // its last users: there it pauses at the sync that ends the writes.
    const int pauses[] = {
        OperationNamed(log, old == kOld ? "write QLUSER.TMP" : "sync QLUSER.TMP"),
        OperationNamed(log, "rename USERS.DAT USERS.OLD"),
        OperationNamed(log, "open USERS.OLD")};
    for (int k : pauses) {
      for (const Change& c : changes) {
        SCOPED_TRACE(std::string(c.what) + ", paused at operation " + std::to_string(k) +
                     ", " + std::to_string(old.size() / 1567) + " users");
        ASSERT_GT(k, 0);
        TempDir board;
        WriteTree(board.path(), fresh);
        RunningTool run(QLUSER_FAULTY_EXE, board.path(), {"pause", std::to_string(k)},
                        {});
        ASSERT_TRUE(run.WaitUntilStopped());
        // In place, as a node writes; by now the file may be named USERS.OLD.
        std::string users = old;
        c.change(users);
        const char* name =
            ReadTree(board.path()).count("USERS.OLD") ? "USERS.OLD" : "USERS.DAT";
        RewriteInPlace(board.path() / name, users);
        run.Continue();
        ToolResult r = run.Wait();
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("USERS.DAT changed"), std::string::npos) << r.err;
        EXPECT_EQ(TreeDiff({{"USERS.DAT", users}}, ReadTree(board.path())), "");
      }
    }
  }
  // Unchanged, the large file is converted: its blocks are summed alike.
  {
    const std::string old = OldUsersFile(1000, 100);
    TempDir board;
    WriteTree(board.path(), {{"USERS.DAT", old}});
    ToolResult r = RunTool(QLUSER_EXE, board.path());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(TreeDiff(ConvertedBoard(old), ReadTree(board.path())), "");
  }
  const Tree fresh = {{"USERS.DAT", kOld}};
  const std::vector<std::string> log = Operations(QLUSER_FAULTY_EXE, fresh);
  // A byte no new record is made of: the conversion is the same, and
  // USERS.OLD keeps the change.
  TempDir board;
  WriteTree(board.path(), fresh);
  RunningTool run(QLUSER_FAULTY_EXE, board.path(),
                  {"pause", std::to_string(OperationNamed(log, "open USERS.OLD"))}, {});
  ASSERT_TRUE(run.WaitUntilStopped());
  std::string users = kOld;
  users[1567 + 1000] ^= 1;
  RewriteInPlace(board.path() / "USERS.OLD", users);
  run.Continue();
  ToolResult r = run.Wait();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(TreeDiff(ConvertedBoard(users), ReadTree(board.path())), "");
}

}  // namespace
}  // namespace ql::user::testing
