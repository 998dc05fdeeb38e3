// qluser_faulty: the run over an Env that kills the process, fails an
// operation or notes a keyboard break at its k-th file operation, for every
// k the run makes. Whatever happens the users are never lost: the board is
// as it was, or converted, or one plain rerun of qluser converts it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/qluser/user_files.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/tool_run.h"

namespace ql::user::testing {
namespace {

using namespace ::ql::testing;

const std::string kOld = OldUsersFile(3, 100);
const Tree kConverted = {{"USERS.DAT", NewUsersFile(kOld)}, {"USERS.OLD", kOld}};

struct FaultBoard {
  const char* what;
  Tree before;
  // A run that does not complete must leave a fresh board exactly as it
  // was; the traces of an earlier run may be left or tidied.
  bool kept_exactly;
  // The run's last operations are the commit: each rename and the
  // directory sync after it. A break noted before them stops the run
  // unconverted; one noted in them lets the commit finish.
  int commit_operations;
};

void PrintTo(const FaultBoard& board, std::ostream* os) { *os << board.what; }

const FaultBoard kBoards[] = {
    {"Fresh", {{"USERS.DAT", kOld}}, true, 4},
    {"LeftBeforeCommit", {{"USERS.DAT", kOld}, {"QLUSER.TMP", "junk"}}, false, 4},
    {"LeftInCommit", {{"USERS.OLD", kOld}, {"QLUSER.TMP", "junk"}}, false, 2},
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

// The operation that the fault build failed, as the run's report names it:
// "... : read USERS.DAT: injected failure" gives "read".
std::string FailedOperation(const std::string& err) {
  size_t end = err.find(": injected failure");
  if (end == std::string::npos) return "";
  size_t begin = err.rfind(": ", end - 1);
  begin = begin == std::string::npos ? 0 : begin + 2;
  return err.substr(begin, err.find(' ', begin) - begin);
}

// A plain rerun of qluser must complete the conversion or, when there is
// nothing left to do, change nothing.
void ExpectRerunFinishes(const TempDir& board) {
  Tree left = ReadTree(board.path());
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
    operations_ = CountOperations(QLUSER_FAULTY_EXE, GetParam().before);
    ASSERT_GT(operations_, 0);
  }

  // Runs the fault build on a fresh copy of the board.
  ToolResult RunFaulty(const TempDir& board, const std::vector<std::string>& args) {
    WriteTree(board.path(), GetParam().before);
    return RunTool(QLUSER_FAULTY_EXE, board.path(), args);
  }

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

TEST_P(QluserFaults, FailureAtAnyOperation) {
  for (int code : {5, 101, 161}) {
    for (int k = 1; k <= operations_; ++k) {
      SCOPED_TRACE("error " + std::to_string(code) + " at operation " +
                   std::to_string(k));
      TempDir board;
      ToolResult run =
          RunFaulty(board, {"fail", std::to_string(k), std::to_string(code)});
      ASSERT_EQ(run.signal, 0);
      const std::string failed = FailedOperation(run.err);
      if (run.exit_status == 0) {
        // Only the removal of an earlier run's leftover may fail unheeded:
        // the new file is written afresh over it.
        EXPECT_EQ(failed, "remove");
        EXPECT_EQ(run.out,
                  GetParam().before.count("USERS.DAT") ? "" : kFinishedEarlierRun);
        EXPECT_EQ(TreeDiff(kConverted, ReadTree(board.path())), "");
        continue;
      }
      if (failed == "open" || failed == "size" || failed == "create") {
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, kNotDataDirectory);
      } else {
        EXPECT_EQ(run.exit_status, code) << run.err;
        EXPECT_TRUE(IsRuntimeErrorLine(run.out, code)) << run.out;
      }
      EXPECT_NE(run.err, "");
      if (GetParam().kept_exactly) {
        EXPECT_EQ(TreeDiff(GetParam().before, ReadTree(board.path())), "");
      }
      ExpectRerunFinishes(board);
    }
  }
}

TEST_P(QluserFaults, BreakAtAnyOperation) {
  const int commit_begins = operations_ - GetParam().commit_operations + 1;
  for (int k = 1; k <= operations_; ++k) {
    SCOPED_TRACE("break at operation " + std::to_string(k));
    TempDir board;
    ToolResult run = RunFaulty(board, {"break", std::to_string(k)});
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(run.out, "");
    Tree left = ReadTree(board.path());
    if (k >= commit_begins) {
      EXPECT_EQ(TreeDiff(kConverted, left), "");
    } else if (GetParam().kept_exactly) {
      EXPECT_EQ(TreeDiff(GetParam().before, left), "");
    } else {
      EXPECT_NE(left, kConverted);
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

}  // namespace
}  // namespace ql::user::testing
