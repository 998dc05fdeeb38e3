// qlmemo --check: every problem a run would meet, on standard output, in one
// run, and not a byte or a time stamp of the board changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qlmemo/board.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/tool_run.h"

#ifdef _WIN32
#include "tests/support/other_program.h"
#endif

namespace ql::memo {
namespace {

using namespace ::ql::memo::testing;
using namespace ::ql::testing;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The check's line on the new file's owner and mode, for a board of the
// suite's own user (tests/owners/ tries other owners).
#ifdef _WIN32
constexpr const char* kOwnerNote =
    "note: the new extended.dat: it takes the permissions that its folder hands down";
#else
constexpr const char* kOwnerNote =
    "note: the new extended.dat keeps the owner and mode of extended.dat: ";
#endif

// Runs `args` in `root`/DATA and expects nothing below `root` written.
ToolResult CheckBoard(const TempDir& root, const Tree& board,
                      const std::vector<std::string>& args = {"--check"},
                      Environment environment = {}) {
  WriteTree(root.path(), board);
  const Tree before = ReadTree(root.path());
  const Stamps stamps = ReadStamps(root.path());
  for (auto& [variable, folder] : environment) folder = (root.path() / folder).string();
  ToolResult r = RunTool(QLMEMO_EXE, root.path() / "DATA", args, environment);
  r.out = OperatorText(r.out);
  EXPECT_EQ(TreeDiff(before, ReadTree(root.path())), "");
  EXPECT_TRUE(stamps == ReadStamps(root.path()));
  return r;
}

// Three bases on three drives whose variables are unset: one check names
// all three, where a run stops at the first.
TEST(QlmemoCheck, NamesEveryMissingDriveInOneRun) {
  const Tree board = {
      {"DATA/fbases.dat", FileBase("GAMES", "C:\\FILES\\", 4) + FileBase("LOCAL") +
                              FileBase("UPLOADS", "D:\\UP\\", 4) +
                              FileBase("CDROM", "E:\\", 4)},
      {"DATA/LOCAL.DIR", Entry(0, 1) + Entry(-1, 2)},
      {"DATA/extended.dat", OldRecord({Line("one")})},
  };
  TempDir root;
  ToolResult r = CheckBoard(root, board);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "");
  for (const char* drive : {"C", "D", "E"}) {
    const std::string set = std::string("set QL_DRIVE_") + drive +
                            " to the folder that holds drive " + drive + ":";
    EXPECT_TRUE(Has(r.out, set)) << r.out;
  }
  EXPECT_TRUE(Has(r.out, "C:\\FILES\\GAMES.DIR")) << r.out;
  EXPECT_TRUE(Has(r.out, "A run would not start: 3 problems above")) << r.out;
  EXPECT_TRUE(Has(r.out, "take the board down before the real run of qlmemo.\n"));

  // With the three set, the same board checks clean.
  Tree mapped = board;
  mapped["c/FILES/GAMES.DIR"] = Entry(0, 3);
  mapped["d/UP/UPLOADS.DIR"] = "";
  mapped["e/CDROM.DIR"] = Entry(-1, 4);
  TempDir root2;
  ToolResult clean =
      CheckBoard(root2, mapped, {"--check"},
                 {{"QL_DRIVE_C", "c"}, {"QL_DRIVE_D", "d"}, {"QL_DRIVE_E", "e"}});
  EXPECT_EQ(clean.exit_status, 0) << clean.out;
  EXPECT_TRUE(Has(clean.out,
                  "A run would upgrade 4 bases, 4 entries, 2 descriptions; the old "
                  "descriptions are kept as extended.bak.\n"))
      << clean.out;
  EXPECT_TRUE(Has(clean.out, "note: the new extended.dat needs 918 bytes")) << clean.out;
  EXPECT_TRUE(Has(clean.out, kOwnerNote)) << clean.out;
}

TEST(QlmemoCheck, ReportsEveryKindOfProblem) {
  struct Case {
    const char* what;
    Tree board;
    int exit_status;
    std::vector<std::string> parts;
  };
  Tree bad_pointers = {
      {"DATA/fbases.dat", FileBase("A") + FileBase("B")},
      {"DATA/A.DIR", Entry(0, 1) + Entry(7, 2) + Entry(-5, 3)},
      {"DATA/B.DIR", Entry(9, 4) + Entry(0, 5).substr(0, 10)},
      {"DATA/extended.dat", OldRecord({Line("one")}) + "xx"},
  };
  const Case cases[] = {
      {"pointers past the end, a partial record",
       bad_pointers,
       1,
       {"problem: A.DIR: record 1: description pointer 7 names no record of extended.dat",
        "problem: A.DIR: record 2: description pointer -5",
        "problem: B.DIR: record 0: description pointer 9",
        "note: extended.dat ends in a partial record of 2 bytes",
        "A run would not start: 4 problems above"}},
      {"a board upgraded already",
       {{"DATA/fbases.dat", FileBase("A")},
        {"DATA/A.DIR", Entry(0, 1)},
        {"DATA/extended.dat", OldRecord({Line("one")})},
        {"DATA/extended.bak", "old"}},
       1,
       {"problem: cannot rename extended.dat to extended.bak: extended.bak already "
        "exists"}},
      // Upgraded, its backup gone, an upload torn after 200 bytes and listed:
      // the torn record and the pointer past the end are weighed, not proof.
      {"an upgraded board torn in an upload",
       {{"DATA/fbases.dat", FileBase("A")},
        {"DATA/A.DIR", Cat({Entry(0, 1), Entry(1, 2), Entry(2, 3), Entry(3, 4),
                            Entry(4, 5), Entry(5, 6)})},
        {"DATA/extended.dat",
         Cat({NewRecord({"one"}), NewRecord({"two", "lines"}), NewRecord({"three"}),
              NewRecord({"four"}), NewRecord({"five", "", "lines"}),
              NewRecord({"torn", "upload"}).substr(0, 200)})}},
       1,
       {"problem: extended.dat holds nine-line records: its 6 described entries show",
        "against 1 of four-line ones (1 pointer past the last whole nine-line record",
        "this board has been upgraded already"}},
      {"not a DATA directory",
       {{"DATA/", ""}},
       1,
       {"problem: ", "A run would not start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    ToolResult r = CheckBoard(root, c.board);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out;
    EXPECT_EQ(r.err, "");
    for (const std::string& part : c.parts) EXPECT_TRUE(Has(r.out, part)) << r.out;
  }
}

// A run stopped dead in its commit, the board then left alone or used: the
// check makes the recovery's own checks, changing nothing, and says whether
// a rerun would finish the upgrade; the rerun then does as it said.
TEST(QlmemoCheck, ForeseesWhetherARerunFinishesAnInterruptedUpgrade) {
  const Tree board = SmallBoard();
  const std::vector<std::string> log = Operations(QLMEMO_FAULTY_EXE, board);
  const int journaled = OperationNamed(log, "syncdir qlmemo.jnl");
  ASSERT_GT(journaled, 0);
  // The first operation after the commit record that begins with `what`.
  auto after_record = [&log, journaled](const std::string& what) {
    for (size_t i = static_cast<size_t>(journaled); i < log.size(); ++i) {
      if (log[i].rfind(what, 0) == 0) return static_cast<int>(i + 1);
    }
    ADD_FAILURE() << "no operation " << what << " after the commit record";
    return 0;
  };
  struct Case {
    const char* what;
    const char* killed_at;    // the operation the run was killed at
    void (*use)(Tree& used);  // what was done to the board then
    int exit_status;
    std::string line;  // a whole line of the report
  };
  auto left_alone = [](Tree&) {};
  const std::string kRepoint =
      "A run would complete the interrupted upgrade: re-point the entries not yet "
      "re-pointed, keep extended.dat as extended.bak and put newext.dat in its place.\n";
  const Case cases[] = {
      {"killed while re-pointing", "write ", left_alone, 0, kRepoint},
      {"killed before the renames", "close fbases.dat", left_alone, 0, kRepoint},
      {"killed between the renames", "rename newext.dat", left_alone, 0,
       "A run would complete the interrupted upgrade: put newext.dat in the place of "
       "extended.dat, kept as extended.bak already.\n"},
      {"killed before the record was removed", "remove qlmemo.jnl", left_alone, 0,
       "A run would complete the interrupted upgrade, which is done but for the "
       "removal of qlmemo.jnl.\n"},
      {"killed while re-pointing, then two entries swapped", "write ",
       [](Tree& used) {
         std::string& f = used["GENERAL.DIR"];
         std::string first = f.substr(0, dir_entry::kSize);
         f.replace(0, dir_entry::kSize, f, dir_entry::kSize, dir_entry::kSize);
         f.replace(dir_entry::kSize, dir_entry::kSize, first);
       },
       1,
       "problem: a run would refuse to go on: the board changed after the upgrade "
       "began (GENERAL.DIR, entry 0, points at 1, neither its new record 0 nor its "
       "old one 0): nothing more was re-pointed. Put back the backup taken before the "
       "upgrade: fbases.dat, extended.dat and the directory files (GENERAL.DIR, "
       "EMPTY.DIR, AREAS\\Uploads.DIR); then delete newext.dat, newext.ptr or "
       "extptr.bak, qlmemo.jnl and qlmemo.upg, and run qlmemo again\n"},
      {"killed while re-pointing, then an entry's other bytes changed", "write ",
       [](Tree& used) { used["AREAS/UPLOADS.DIR"][0] ^= 1; }, 1,
       "problem: a run would refuse to go on: the board changed after the upgrade "
       "began (fbases.dat or a directory file is not as the copy read it): nothing "
       "more was re-pointed."},
      {"killed while re-pointing, then a description edited in extended.dat", "write ",
       [](Tree& used) { used["extended.dat"][1] ^= 1; }, 1,
       "problem: a run would refuse to go on: the board changed after the upgrade "
       "began (extended.dat is not as the copy read it): nothing more was "
       "re-pointed."},
      {"killed while re-pointing, then newext.dat edited, its size kept", "write ",
       [](Tree& used) { used["newext.dat"][1] ^= 1; }, 1,
       "problem: a run would refuse to go on: the board changed after the upgrade "
       "began (newext.dat is not as the copy wrote it): nothing more was "
       "re-pointed."},
      {"killed between the renames, then newext.dat edited", "rename newext.dat",
       [](Tree& used) { used["newext.dat"][1] ^= 1; }, 1,
       "problem: a run would refuse to go on: the board changed after the upgrade "
       "began (newext.dat is not as the copy wrote it): nothing more was "
       "re-pointed."},
      // The count and the checksum leave the pointers out; the old pointers
      // the upgrade kept tell each entry's two pointers.
      {"killed while re-pointing, then in a file not yet re-pointed one entry gained "
       "a description and another lost one",
       "write ",
       [](Tree& used) {
         std::string& f = used["AREAS/UPLOADS.DIR"];
         f = Entry(4, 1) + Entry(4, 2) + Entry(-1, 3);
       },
       1,
       "problem: a run would refuse to go on: the board changed after the upgrade "
       "began (AREAS\\Uploads.DIR, entry 1, points at 4, neither its new record 35 "
       "nor its old one 0)"},
      {"killed while re-pointing, then a pointer changed to another record", "write ",
       [](Tree& used) {
         std::string& f = used["AREAS/UPLOADS.DIR"];
         f = Entry(4, 1) + Entry(-1, 2) + Entry(1, 3);
       },
       1,
       "problem: a run would refuse to go on: the board changed after the upgrade "
       "began (AREAS\\Uploads.DIR, entry 2, points at 1, neither its new record 35 "
       "nor its old one 0)"},
      {"killed while re-pointing, then a description uploaded", "write ",
       [](Tree& used) { used["EMPTY.DIR"] = Entry(2, 9); }, 1,
       "problem: a run would refuse to go on: the board changed after the upgrade "
       "began (the directory files hold 37 descriptions, not 36)"},
      // Without its commit record, the mark of the upgrade beside
      // newext.dat tells that some entries may be re-pointed already: a
      // fresh copy would read their new numbers as old ones.
      {"killed while re-pointing, then qlmemo.jnl deleted", "write ",
       [](Tree& used) { used.erase("qlmemo.jnl"); }, 1,
       "problem: qlmemo.upg says that an upgrade of this board began, and its commit "
       "record, qlmemo.jnl, is gone: the upgrade was stopped while it re-pointed the "
       "entries, and some may point at new records already; nothing was changed. Put "
       "back the backup taken before the upgrade: fbases.dat, extended.dat and the "
       "directory files; then delete newext.dat, newext.ptr or extptr.bak, and "
       "qlmemo.upg, and run qlmemo again\n"},
      {"killed while re-pointing, then newext.dat shortened", "write ",
       [](Tree& used) { used["newext.dat"].resize(extended::kSize); }, 1,
       "problem: a run would refuse to go on: interrupted upgrade: "
       "newext.dat holds 1 records, not 36\n"},
      {"killed while re-pointing, then newext.dat deleted", "write ",
       [](Tree& used) { used.erase("newext.dat"); }, 1,
       "problem: a run would refuse to go on: interrupted upgrade: "
       "expected extended.dat with newext.dat, or extended.bak with one of them; found "
       "extended.dat only\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteTree(dir.path(), board);
    const int k = after_record(c.killed_at);
    ToolResult killed =
        RunTool(QLMEMO_FAULTY_EXE, dir.path(), {"crash", std::to_string(k)});
    ASSERT_TRUE(killed.killed);
    Tree used = ReadTree(dir.path());
    ASSERT_EQ(used.count("qlmemo.jnl"), 1u);
    c.use(used);
    TempDir used_dir;
    WriteTree(used_dir.path(), used);
    const Stamps stamps = ReadStamps(used_dir.path());
    ToolResult check = RunTool(QLMEMO_EXE, used_dir.path(), {"--check"});
    check.out = OperatorText(check.out);
    EXPECT_EQ(TreeDiff(used, ReadTree(used_dir.path())), "");
    EXPECT_TRUE(stamps == ReadStamps(used_dir.path()));
    EXPECT_EQ(check.exit_status, c.exit_status) << check.out;
    EXPECT_EQ(check.err, "");
    EXPECT_TRUE(Has(check.out, c.line)) << check.out;
    // One piece of advice: a check that foresees a refusal never says that
    // a run completes the upgrade.
    EXPECT_EQ(Has(check.out, "a run completes it"), c.exit_status == 0) << check.out;

    ToolResult rerun = RunTool(QLMEMO_EXE, used_dir.path());
    EXPECT_EQ(rerun.exit_status == 0, c.exit_status == 0) << rerun.out << rerun.err;
    if (c.exit_status != 0) {
      EXPECT_EQ(TreeDiff(WithoutLeftLock(used), ReadTree(used_dir.path())), "");
    }
  }
}

// Killed between its commit record and the mark of the upgrade, then the
// commit record deleted by hand: no entry was touched, the board is the old
// one beside a scratch newext.dat, and a run upgrades it afresh, as a run
// that was never stopped does.
TEST(QlmemoCheck, ACommitRecordDeletedBeforeTheMarkLeavesAnOldBoard) {
  const Tree board = SmallBoard();
  TempDir clean;
  WriteTree(clean.path(), board);
  ToolResult clean_run = RunTool(QLMEMO_EXE, clean.path());
  ASSERT_EQ(clean_run.exit_status, 0);
  const std::vector<std::string> log = Operations(QLMEMO_FAULTY_EXE, board);
  const int marked = OperationNamed(log, "create qlmemo.upg");
  ASSERT_GT(marked, OperationNamed(log, "syncdir qlmemo.jnl"));
  TempDir dir;
  WriteTree(dir.path(), board);
  ASSERT_TRUE(
      RunTool(QLMEMO_FAULTY_EXE, dir.path(), {"crash", std::to_string(marked)}).killed);
  std::filesystem::remove(dir.path() / "qlmemo.jnl");
  ASSERT_EQ(ReadTree(dir.path()).count("qlmemo.upg"), 0u);
  ToolResult r = RunCheckThenTool(QLMEMO_EXE, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, clean_run.out);
  EXPECT_EQ(TreeDiff(ReadTree(clean.path()), WithoutLeftLock(ReadTree(dir.path()))), "");
}

#ifdef _WIN32
// A file that another program has open without sharing what a run needs is
// a problem that the check reports, as the run would refuse it; the check
// lets go of what it tried, and makes no file, not even its lock's.
TEST(QlmemoCheck, ReportsAFileInUseByAnotherProgram) {
  const Tree board = {
      {"DATA/fbases.dat", FileBase("LOCAL")},
      {"DATA/LOCAL.DIR", Entry(0, 1)},
      {"DATA/extended.dat", OldRecord({Line("one")})},
  };
  const OtherOpen cases[] = {
      {"extended.dat", kReadWrite, kSharesReadWrite},
      {"LOCAL.DIR", GENERIC_READ, FILE_SHARE_READ},
  };
  for (const OtherOpen& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir root;
    WriteTree(root.path(), board);
    const Tree before = ReadTree(root.path());
    const Stamps stamps = ReadStamps(root.path());
    ToolResult r;
    {
      OtherProgram other(root.path() / "DATA" / c.file, c.access, c.share);
      ASSERT_TRUE(other.has_it()) << other.error();
      r = RunTool(QLMEMO_EXE, root.path() / "DATA", {"--check"});
    }
    r.out = OperatorText(r.out);
    EXPECT_EQ(TreeDiff(before, ReadTree(root.path())), "");
    EXPECT_TRUE(stamps == ReadStamps(root.path()));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(
        Has(r.out, std::string(c.file) + ": the file is in use by another program"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "A run would not start: 1 problem above")) << r.out;
    // Nothing of the check stays held.
    EXPECT_EQ(RunTool(QLMEMO_EXE, root.path() / "DATA").exit_status, 0);
  }
}
#endif

}  // namespace
}  // namespace ql::memo
