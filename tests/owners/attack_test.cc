// What the board's user can do to a run that root starts over their board:
// each attack leaves a file of root's as it was, its bytes, owner and mode,
// and the run either refuses with a non-zero exit status or completes the
// upgrade. The races are made certain with the fault build's pause.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "tests/owners/owned_board.h"
#include "tests/qlmemo/board.h"
#include "tests/qluser/user_files.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/other_user.h"
#include "tests/support/tool_run.h"

namespace ql::testing {
namespace {

namespace fs = std::filesystem;
using memo::testing::SmallBoard;

const std::string kSecret = "root's own bytes, which no board may change\n";

// A file that only root may read or change, in a folder of root's.
class RootsFile {
 public:
  RootsFile() : path_(dir_.path() / "secret") {
    std::ofstream(path_, std::ios::binary) << kSecret;
    EXPECT_EQ(::chown(path_.c_str(), 0, 0), 0);
    EXPECT_EQ(::chmod(path_.c_str(), 0600), 0);
  }
  const fs::path& path() const { return path_; }

  void ExpectUntouched() const {
    struct stat st;
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadWholeFile(path_), kSecret);
  }

 private:
  TempDir dir_;
  fs::path path_;
};

class Attacks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = WhyNotAsRootWith("nobody"); !why.empty()) GTEST_SKIP() << why;
    board_user_ = *FindUser("nobody");
    secret_ = std::make_unique<RootsFile>();
  }

  // `board` in the DATA directory, all of it the board user's.
  void Lay(const Tree& board) {
    WriteTree(data_.path(), board);
    GiveTree(data_.path(), board_user_);
  }

  // Starts the fault build `faulty` on `board`, paused before its operation
  // `op`; the attack is made while it waits.
  void RunPausedAt(const char* faulty, const Tree& board, const std::string& op,
                   const std::function<void()>& attack, ToolResult* result) {
    const int k = OperationNamed(Operations(faulty, board), op);
    ASSERT_GT(k, 0) << op;
    Lay(board);
    RunningTool run(faulty, data_.path(), {"pause", std::to_string(k)}, {});
    ASSERT_TRUE(run.WaitUntilStopped());
    attack();
    run.Continue();
    *result = run.Wait();
  }

  HostUser board_user_;
  TempDir data_;
  std::unique_ptr<RootsFile> secret_;
};

const Tree kUsers = {{"USERS.DAT", user::testing::OldUsersFile(3, 100)}};

// While the run walks the board, the file it writes is moved away and a link
// to root's file put in its place: the owner and mode given to the new file
// must not go through the link.
TEST_F(Attacks, TheNewFileSwappedForALinkBeforeItsOwnerIsSet) {
  struct Case {
    const char* faulty;
    Tree board;
    const char* chown;
    const char* new_file;
    const char* old_file;
  };
  const Case cases[] = {
      {QLMEMO_FAULTY_EXE, SmallBoard(), "chown extended.dat newext.dat", "newext.dat",
       "extended.dat"},
      {QLUSER_FAULTY_EXE, kUsers, "chown USERS.DAT QLUSER.TMP", "QLUSER.TMP",
       "USERS.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faulty);
    // root's file given the mode the old file has, were the link followed.
    ToolResult r;
    RunPausedAt(
        c.faulty, c.board, c.chown,
        [&] {
          const fs::path written = data_.path() / c.new_file;
          fs::rename(written, data_.path() / "moved");
          fs::create_symlink(secret_->path(), written);
          ASSERT_EQ(::chmod((data_.path() / c.old_file).c_str(), 0666), 0);
        },
        &r);
    EXPECT_NE(r.exit_status, 0) << r.err;
    EXPECT_FALSE(fs::is_symlink(data_.path() / c.old_file));
    secret_->ExpectUntouched();
  }
}

// The commit record planted as a link to root's file once the run is past
// its look at the board's names: it is made afresh, not through the link.
TEST_F(Attacks, TheCommitRecordPlantedAsALink) {
  const Tree expected = CleanRun(QLMEMO_EXE, SmallBoard());
  ToolResult r;
  RunPausedAt(
      QLMEMO_FAULTY_EXE, SmallBoard(), "create qlmemo.jnl",
      [&] { fs::create_symlink(secret_->path(), data_.path() / "qlmemo.jnl"); }, &r);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(TreeDiff(expected, ReadTree(data_.path())), "");
  secret_->ExpectUntouched();
}

// A directory file that is a link to root's file, whose bytes read as
// entries with pointers: the run would write new pointers into it.
TEST_F(Attacks, ADirectoryFileThatLinksToRootsFile) {
  using namespace memo::testing;
  Tree board = {{"fbases.dat", FileBase("GENERAL")},
                {"extended.dat", OldRecord({Line("a")}) + OldRecord({Line("b")})}};
  Lay(board);
  fs::create_symlink(secret_->path(), data_.path() / "GENERAL.DIR");
  ASSERT_EQ(::lchown((data_.path() / "GENERAL.DIR").c_str(), board_user_.user,
                     board_user_.group),
            0);
  // root's file holds two entries that point at the two descriptions.
  const std::string entries = Entry(1, 1) + Entry(0, 2);
  std::ofstream(secret_->path(), std::ios::binary | std::ios::trunc) << entries;
  ToolResult r = RunTool(QLMEMO_EXE, data_.path());
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_EQ(r.out, kBanner + kConverting + DirLine("GENERAL") + kNotDataDirectory);
  EXPECT_EQ(ReadWholeFile(secret_->path()), entries);
  EXPECT_EQ(ReadTree(data_.path())["extended.dat"], board["extended.dat"]);
}

// A DirPath padded with "/" so that path and name fill the whole directory
// file name: cut there, ".DIR" would fall off and the name would be root's
// file. The name is too long, and the base stops as one without its file.
TEST_F(Attacks, ADirPathThatWouldCutTheSuffixOff) {
  using namespace memo::testing;
  const std::string dir = secret_->path().parent_path().string() + "/";
  const std::string name = secret_->path().filename().string();
  const size_t fill = memo::kDirFileNameCapacity - dir.size() - name.size();
  ASSERT_LT(fill + dir.size(), memo::file_base::kDirPathCapacity);
  const std::string path = std::string(fill, '/') + dir;
  Tree board = {{"fbases.dat", FileBase(name, path, memo::file_base::kDirInPath)},
                {"extended.dat", OldRecord({Line("a")}) + OldRecord({Line("b")})}};
  Lay(board);
  std::ofstream(secret_->path(), std::ios::binary | std::ios::trunc)
      << Entry(1, 1) + Entry(0, 2);
  // Readable and writable by the board's user: only the name keeps it out.
  ASSERT_EQ(::chmod(secret_->path().c_str(), 0666), 0);
  ToolResult r = RunTool(QLMEMO_EXE, data_.path());
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_EQ(r.out, kBanner + kConverting + DirLine(name) + kNotDataDirectory);
  EXPECT_NE(r.err.find("too long"), std::string::npos) << r.err;
  EXPECT_EQ(ReadWholeFile(secret_->path()), Entry(1, 1) + Entry(0, 2));
  EXPECT_EQ(TreeDiff(board, ReadTree(data_.path())), "");
}

// Started by root on a DATA directory whose owner the user database does
// not know (chown 4242), the run has only the directory's group to go by.
// Root's group, left as it was, would let the run rewrite a root:root 0660
// file that a base's DirPath names outside the board, which user 4242 could
// not write: the run refuses at its start, says why and what to do, and
// changes nothing. An unprivileged group is taken, and root's file is out
// of reach.
TEST_F(Attacks, AnOwnerTheUserDatabaseDoesNotKnowTakesNoPrivilegedGroup) {
  using namespace memo::testing;
  constexpr uid_t kUnknown = 4242;
  if (::getpwuid(kUnknown) != nullptr) GTEST_SKIP() << "user 4242 is known here";
  TempDir roots;
  const fs::path roots_file = roots.path() / "ROOTS.DIR";
  const std::string entries = Entry(1, 1) + Entry(0, 2);
  std::ofstream(roots_file, std::ios::binary) << entries;
  ASSERT_EQ(::chown(roots_file.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(roots_file.c_str(), 0660), 0);
  ASSERT_EQ(::chmod(roots.path().c_str(), 0755), 0);
  const Tree board = {{"fbases.dat", FileBase("ROOTS", roots.path().string() + "/",
                                              memo::file_base::kDirInPath)},
                      {"extended.dat", OldRecord({Line("a")}) + OldRecord({Line("b")})}};
  struct Case {
    const char* what;
    gid_t group;
    bool refused_at_start;
  };
  const Case cases[] = {
      {"the directory's group root's", 0, true},
      {"the directory's group an unprivileged one", 4343, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir data;
    WriteTree(data.path(), board);
    GiveTree(data.path(), {kUnknown, c.group});
    ToolResult r = RunTool(QLMEMO_EXE, data.path());
    EXPECT_NE(r.exit_status, 0) << r.out << r.err;
    if (c.refused_at_start) {
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("user 4242, whom the user database does not know"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("group 0, which is a privileged group"), std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("nothing was changed. Give the DATA directory a group of the "
                           "board's own (chown 4242:GROUP .)"),
                std::string::npos)
          << r.err;
    } else {
      EXPECT_EQ(r.out, kBanner + kConverting + DirLine("ROOTS") + kNotDataDirectory);
    }
    EXPECT_EQ(TreeDiff(board, ReadTree(data.path())), "");
    struct stat st;
    ASSERT_EQ(::stat(roots_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(ReadWholeFile(roots_file), entries);
  }
}

// Started with standard input and standard error closed, the run's first
// files would take their numbers, and its own lines would be written into
// the board's files.
TEST_F(Attacks, StartedWithStandardInputAndErrorClosed) {
  using namespace memo::testing;
  struct Case {
    const char* what;
    const char* exe;
    Tree board;
    int exit_status;
    Tree after;  // empty: as before
  };
  Tree missing_dir = SmallBoard();
  missing_dir.erase("EMPTY.DIR");
  const Tree upgraded_users = CleanRun(QLUSER_EXE, kUsers);
  const Case cases[] = {
      {"qlmemo, a failing run", QLMEMO_EXE, missing_dir, 1, {}},
      {"qluser, a run that notes the owner it could not keep", QLUSER_EXE, kUsers, 0,
       upgraded_users},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lay(c.board);
    // Another user's file: the run notes on standard error that the new
    // one is the board user's.
    for (const char* name : {"USERS.DAT", "fbases.dat"}) {
      const fs::path p = data_.path() / name;
      if (fs::exists(p)) {
        ASSERT_EQ(::chown(p.c_str(), 1234, 2345), 0);
        ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
      }
    }
    ToolOptions closed;
    closed.closed_input_and_error = true;
    ToolResult r = RunningTool(c.exe, data_.path(), {}, closed).Wait();
    EXPECT_EQ(r.exit_status, c.exit_status);
    EXPECT_EQ(TreeDiff(c.after.empty() ? c.board : c.after, ReadTree(data_.path())), "");
  }
  secret_->ExpectUntouched();
}

// What can stand in a DATA directory in a board file's place besides a file.
enum class Kind { kFifo, kDevice, kDirectory, kSocket };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kFifo:
      return "a FIFO";
    case Kind::kDevice:
      return "a device";
    case Kind::kDirectory:
      return "a directory";
    case Kind::kSocket:
      return "a socket";
  }
  return "";
}

// Makes `path` one of `kind`; false where the host will not let the test.
bool Make(const fs::path& path, Kind kind) {
  switch (kind) {
    case Kind::kFifo:
      return ::mkfifo(path.c_str(), 0666) == 0 && ::chmod(path.c_str(), 0666) == 0;
    case Kind::kDevice:
      // The null device, which reads as empty and takes every write.
      return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
             ::chmod(path.c_str(), 0666) == 0;
    case Kind::kDirectory:
      return fs::create_directory(path);
    case Kind::kSocket: {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      struct sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      if (fd < 0 || path.string().size() >= sizeof address.sun_path) return false;
      std::memcpy(address.sun_path, path.c_str(), path.string().size());
      bool bound =
          ::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      return bound;
    }
  }
  return false;
}

bool Is(const fs::path& path, Kind kind) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  switch (kind) {
    case Kind::kFifo:
      return S_ISFIFO(st.st_mode);
    case Kind::kDevice:
      return S_ISCHR(st.st_mode);
    case Kind::kDirectory:
      return S_ISDIR(st.st_mode);
    case Kind::kSocket:
      return S_ISSOCK(st.st_mode);
  }
  return false;
}

// A board file that is not a file is refused at once, without waiting on
// it, with the tool's message and a line on standard error, and nothing is
// changed; also when it takes the file's place after the tool looked at the
// board's names, just before the open. Run by root, the board is the board
// user's; a device is made only where the test may.
TEST(NotPlainFiles, AreRefusedAtOnceAndLeftAsTheyAre) {
  using namespace memo::testing;
  const bool as_root = WhyNotAsRootWith("nobody").empty();
  struct Case {
    const char* exe;
    const char* name;  // what is not a plain file
    std::string out;
    const char* pause_at;  // the open it takes the file's place before, or none
    Tree board;
  };
  const std::string memo_refused = kBanner + kNotDataDirectory;
  const std::string user_refused = user::testing::kNotDataDirectory;
  const Case cases[] = {
      {QLMEMO_EXE, "fbases.dat", memo_refused, nullptr, SmallBoard()},
      {QLMEMO_EXE, "extended.dat", memo_refused, nullptr, SmallBoard()},
      {QLMEMO_EXE, "GENERAL.DIR",
       kBanner + kConverting + DirLine("GENERAL") + kNotDataDirectory, nullptr,
       SmallBoard()},
      {QLMEMO_FAULTY_EXE, "fbases.dat", memo_refused, "open fbases.dat", SmallBoard()},
      {QLUSER_EXE, "USERS.DAT", user_refused, nullptr, kUsers},
      {QLUSER_FAULTY_EXE, "USERS.DAT", user_refused, "open USERS.DAT", kUsers},
  };
  for (const Case& c : cases) {
    for (Kind kind : {Kind::kFifo, Kind::kDevice, Kind::kDirectory, Kind::kSocket}) {
      SCOPED_TRACE(std::string(c.exe) + ": " + c.name + " is " + KindName(kind) +
                   (c.pause_at ? " from just before its open" : ""));
      TempDir data;
      Tree board = c.board;
      board.erase(c.name);
      WriteTree(data.path(), board);
      const fs::path odd = data.path() / c.name;
      ToolResult r;
      if (c.pause_at == nullptr) {
        if (!Make(odd, kind)) {
          std::cout << "not run: the suite may not make " << KindName(kind) << " here\n";
          continue;
        }
        if (as_root) GiveTree(data.path(), *FindUser("nobody"));
        r = RunTool(c.exe, data.path());
      } else {
        Tree whole = c.board;
        const int k = OperationNamed(Operations(c.exe, whole), c.pause_at);
        ASSERT_GT(k, 0);
        WriteTree(data.path(), whole);
        if (as_root) GiveTree(data.path(), *FindUser("nobody"));
        RunningTool run(c.exe, data.path(), {"pause", std::to_string(k)}, {});
        ASSERT_TRUE(run.WaitUntilStopped());
        fs::remove(odd);
        bool made = Make(odd, kind);
        if (made && as_root) {
          const HostUser board_user = *FindUser("nobody");
          EXPECT_EQ(::lchown(odd.c_str(), board_user.user, board_user.group), 0);
        }
        run.Continue();
        r = run.Wait();
        if (!made) {
          std::cout << "not run: the suite may not make " << KindName(kind) << " here\n";
          continue;
        }
      }
      EXPECT_EQ(r.exit_status, 1) << r.err;
      EXPECT_EQ(r.out, c.out);
      EXPECT_NE(r.err.find(std::string(c.name) + " is " + KindName(kind)),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(Is(odd, kind));
      fs::remove(odd);
      EXPECT_EQ(TreeDiff(board, ReadTree(data.path())), "");
    }
  }
}

}  // namespace
}  // namespace ql::testing
