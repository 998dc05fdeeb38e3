// Boards whose directory files are named by DOS drive letters: each drive is
// a host folder named by QL_DRIVE_<LETTER>, and the upgrade must be exactly
// that of the same board with its directory files in the DATA directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/qlmemo/board.h"
#include "tests/support/tool_run.h"

namespace ql::memo {
namespace {

using namespace ::ql::memo::testing;
using namespace ::ql::testing;

const std::string kGeneral = Cat({Entry(2, 1), Entry(-1, 2), Entry(0, 3)});
const std::string kUploads = Cat({Entry(1, 4), Entry(2, 5)});
const std::string kLocal = Entry(0, 6);
const std::string kExtended =
    Cat({OldRecord({Line("zero")}), OldRecord({Line("one")}), OldRecord({Line("two")})});

// The board with every directory file in the DATA directory.
Tree PlainBoard() {
  return {
      {"DATA/fbases.dat", FileBase("GENERAL") + FileBase("Uploads") + FileBase("LOCAL")},
      {"DATA/GENERAL.DIR", kGeneral},
      {"DATA/Uploads.DIR", kUploads},
      {"DATA/LOCAL.DIR", kLocal},
      {"DATA/extended.dat", kExtended}};
}

// The same board on two drives and the DATA directory; the names on disk are
// in another letter case than the board's.
Tree DriveBoard(const std::string& general_path = "C:\\FILES\\") {
  return {{"DATA/fbases.dat", FileBase("GENERAL", general_path, 4) +
                                  FileBase("Uploads", "d:\\bbs\\UPLOADS\\", 4) +
                                  FileBase("LOCAL")},
          {"dos/c/files/General.Dir", kGeneral},
          {"dos/DriveD/BBS/uploads/UPLOADS.DIR", kUploads},
          {"DATA/LOCAL.DIR", kLocal},
          {"DATA/extended.dat", kExtended}};
}

class QlmemoDrives : public ::testing::Test {
 protected:
  ToolResult Run(const Tree& board, Environment drives) {
    WriteTree(root_.path(), board);
    for (auto& [variable, folder] : drives) folder = (root_.path() / folder).string();
    return RunTool(QLMEMO_EXE, root_.path() / "DATA", {}, drives);
  }
  Tree After() const { return ReadTree(root_.path()); }

  TempDir root_;
};

TEST_F(QlmemoDrives, UpgradeAsIfTheDirectoryFilesWereInTheDataDirectory) {
  ToolResult plain = Run(PlainBoard(), {});
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  Tree expected = After();

  const std::string general_paths[] = {"C:\\FILES\\", "c:files\\"};
  for (const std::string& general_path : general_paths) {
    SCOPED_TRACE(general_path);
    ToolResult run = Run(DriveBoard(general_path),
                         {{"QL_DRIVE_C", "dos/c"}, {"QL_DRIVE_D", "dos/DriveD/"}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, plain.out);
    Tree after = After();
    EXPECT_EQ(after["dos/c/files/General.Dir"], expected["DATA/GENERAL.DIR"]);
    EXPECT_EQ(after["dos/DriveD/BBS/uploads/UPLOADS.DIR"], expected["DATA/Uploads.DIR"]);
    for (const char* name :
         {"DATA/LOCAL.DIR", "DATA/extended.dat", "DATA/extended.bak"}) {
      EXPECT_EQ(after[name], expected[name]) << name;
    }
    EXPECT_EQ(after["DATA/fbases.dat"], DriveBoard(general_path)["DATA/fbases.dat"]);
  }
}

// A drive's folder with a name long enough that the full names of its
// directory files pass the 260 characters that Windows once took at most
// (MAX_PATH): the upgrade is the same. The folder is renamed short before
// the board is read back, which the tests' own reading of folders needs.
TEST_F(QlmemoDrives, NamesLongerThanTheOldPathLimitWork) {
  ToolResult plain = Run(PlainBoard(), {});
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  Tree expected = After();

  // The folder's own full name stays short of the limit, so that the test
  // itself can rename it.
  const size_t root = root_.path().string().size();
  const std::string drive = "dos/" + std::string(250 - root - 5, 'c');
  Tree board;
  for (const auto& [name, bytes] : DriveBoard()) {
    board[name.starts_with("dos/c/") ? drive + name.substr(5) : name] = bytes;
  }
  ASSERT_GT((root_.path() / (drive + "/files/General.Dir")).string().size(), 260u);
  ToolResult run = Run(board, {{"QL_DRIVE_C", drive}, {"QL_DRIVE_D", "dos/DriveD/"}});
  std::filesystem::rename(root_.path() / drive, root_.path() / "dos/c");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, plain.out);
  Tree after = After();
  EXPECT_EQ(after["dos/c/files/General.Dir"], expected["DATA/GENERAL.DIR"]);
  EXPECT_EQ(after["DATA/extended.dat"], expected["DATA/extended.dat"]);
}

TEST_F(QlmemoDrives, AMissingDriveStopsWithNothingChanged) {
  struct Case {
    const char* what;
    Environment drives;
    std::string said;  // what standard error must say
  };
  const Case cases[] = {
      {"drive D: unmapped after a mapped C:",
       {{"QL_DRIVE_C", "dos/c"}},
       "set QL_DRIVE_D to the folder that holds drive D:"},
      {"drive D: mapped to a folder that does not exist",
       {{"QL_DRIVE_C", "dos/c"}, {"QL_DRIVE_D", "dos/nowhere"}},
       "dos/nowhere"},
  };
  const std::string out =
      kBanner + kConverting + DirLine("GENERAL") + DirLine("Uploads") + kNotDataDirectory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree board = DriveBoard();
    ToolResult run = Run(board, c.drives);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, out);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
#ifndef _WIN32
    // A name in the message has one kind of separator: the board's where
    // the drive is not mapped, the host folder's where it is.
    EXPECT_FALSE(run.err.find('/') != std::string::npos &&
                 run.err.find('\\') != std::string::npos)
        << run.err;
#endif
    EXPECT_NE(run.err.find("file base 1 (Uploads)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Uploads.DIR"), std::string::npos) << run.err;
    Tree expected = board;
    for (const char* dir : {"DATA/", "dos/", "dos/c/", "dos/c/files/", "dos/DriveD/",
                            "dos/DriveD/BBS/", "dos/DriveD/BBS/uploads/"}) {
      expected[dir] = "";
    }
    EXPECT_EQ(TreeDiff(expected, After()), "");
  }
}

}  // namespace
}  // namespace ql::memo
