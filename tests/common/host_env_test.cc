// The host file system as the board's tools see it: DOS names, matched
// without regard to case, and DOS error numbers.
#include "common/host_env.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "common/dos_error.h"
#include "common/record_file.h"
#include "tests/support/host_env_test_base.h"
#include "tests/support/status_matchers.h"
#include "tests/support/tool_run.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using testing::ReadTree;
using testing::TempDir;
using testing::Tree;
using testing::WriteTree;

class HostEnvTest : public testing::HostEnvTestBase {
 protected:
  std::string Contents(const std::string& name) {
    std::unique_ptr<File> file;
    Status s = env_.Open(name, &file);
    if (!s.ok()) return "error " + std::to_string(s.code());
    uint8_t buf[64];
    size_t got = 0;
    EXPECT_OK(file->Read(0, buf, sizeof buf, &got));
    EXPECT_OK(file->Close());
    return std::string(reinterpret_cast<char*>(buf), got);
  }
};

TEST_F(HostEnvTest, OpensEveryComponentWithoutRegardToCase) {
  WriteTree(dir_.path(), {{"Files/Area1/general.dir", "g"}, {"fbases.dat", "f"}});
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"FBASES.DAT", "f"},
      {"fbases.dat", "f"},
      {"files\\AREA1\\GENERAL.DIR", "g"},
      {"FILES/area1/General.Dir", "g"},
      {"FILES\\\\AREA1\\GENERAL.DIR", "g"},
      {".\\files\\area1\\general.dir", "g"},
      {"missing.dat", "error 2"},
      {"nodir\\general.dir", "error 3"},
      {"C:\\FILES\\AREA1\\GENERAL.DIR", "error 3"},
      {"files", "error 5"},
      {"", "error 2"},
      {"files\\", "error 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Contents(c.name), c.expected) << c.name;
    // The size alone is found as an open finds the file, failures too.
    uint64_t bytes = 99;
    Status sized = env_.SizeOf(c.name, &bytes);
    EXPECT_EQ(
        sized.ok() ? std::to_string(bytes) : "error " + std::to_string(sized.code()),
        c.expected.starts_with("error") ? c.expected : "1")
        << c.name;
  }
}

TEST_F(HostEnvTest, CreateUsesAnExistingCaseVariant) {
  WriteTree(dir_.path(), {{"NEWEXT.DAT", "old"}});
  std::unique_ptr<File> file;
  ASSERT_OK(env_.Create("newext.dat", &file));
  ASSERT_OK(file->Write(0, reinterpret_cast<const uint8_t*>("new"), 3));
  ASSERT_OK(file->Close());
  ASSERT_OK(env_.Create("extended.dat", &file));
  ASSERT_OK(file->Close());
  EXPECT_EQ(ReadTree(dir_.path()), (Tree{{"NEWEXT.DAT", "new"}, {"extended.dat", ""}}));
}

TEST_F(HostEnvTest, RenameNeverReplacesAFile) {
  WriteTree(dir_.path(),
            {{"extended.dat", "e"}, {"EXTENDED.BAK", "b"}, {"newext.dat", "n"}});
  Status s = env_.Rename("extended.dat", "extended.bak");
  EXPECT_EQ(s.code(), dos::kAccessDenied);
  EXPECT_EQ(env_.Rename("missing.dat", "x.dat").code(), dos::kFileNotFound);
  EXPECT_OK(env_.Rename("NEWEXT.DAT", "other.dat"));
  EXPECT_EQ(ReadTree(dir_.path()),
            (Tree{{"extended.dat", "e"}, {"EXTENDED.BAK", "b"}, {"other.dat", "n"}}));
}

TEST_F(HostEnvTest, ReportsDirectoriesAndMissingFilesAsDos) {
  WriteTree(dir_.path(), {{"sub/", ""}});
  std::unique_ptr<File> file;
  EXPECT_EQ(env_.Open("SUB", &file).code(), dos::kAccessDenied);
  EXPECT_EQ(env_.Create("sub", &file).code(), dos::kAccessDenied);
  EXPECT_EQ(env_.Remove("gone.dat").code(), dos::kFileNotFound);
  bool exists = true;
  EXPECT_OK(env_.Exists("nowhere\\x.dat", &exists));
  EXPECT_FALSE(exists);
  EXPECT_OK(env_.SyncDir("x.dat"));
}

// A board's "extended.dat" can outgrow what 32 bits of file offset reach:
// every build, a 32-bit one above all, must read, write and measure such a
// file whole, never at an offset cut to 32 bits. The file is sparse: only
// the records written take room on the disk.
TEST_F(HostEnvTest, ReadsAndWritesAFilePastFourGiB) {
  constexpr uint64_t kFourGiB = uint64_t{1} << 32;
  constexpr size_t kRecordSize = 204;
  // Past 2 GiB (a signed 32-bit offset) and past 4 GiB (an unsigned one);
  // the last one is the file's last record.
  constexpr uint64_t kPastTwoGiB = (uint64_t{1} << 31) / kRecordSize + 7;
  constexpr uint64_t kPastFourGiB = kFourGiB / kRecordSize + 1000;
  std::vector<uint8_t> high(kRecordSize, 0x5A), low(kRecordSize, 0xA5);
  {
    RecordFile out(env_, "extended.dat", kRecordSize);
    ASSERT_OK(out.Create());
    ASSERT_OK(out.Seek(kPastTwoGiB));
    ASSERT_OK(out.Write(low.data()));
    ASSERT_OK(out.Seek(kPastFourGiB));
    ASSERT_OK(out.Write(high.data()));
    ASSERT_OK(out.Close());
  }
  RecordFile in(env_, "EXTENDED.DAT", kRecordSize);
  ASSERT_OK(in.Open());
  uint64_t records = 0, bytes = 0;
  ASSERT_OK(in.Size(&records));
  ASSERT_OK(in.Bytes(&bytes));
  EXPECT_EQ(records, kPastFourGiB + 1);
  EXPECT_EQ(bytes, (kPastFourGiB + 1) * kRecordSize);
  const std::vector<uint8_t> zeros(kRecordSize, 0);
  struct Case {
    uint64_t record;
    const std::vector<uint8_t>& bytes;
  } cases[] = {
      {kPastFourGiB, high},
      {kPastTwoGiB, low},
      {0, zeros},
      // Where the last record would have gone with its offset cut to 32
      // bits.
      {(kPastFourGiB * kRecordSize - kFourGiB) / kRecordSize, zeros},
      {(kPastFourGiB * kRecordSize - kFourGiB) / kRecordSize + 1, zeros},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("record " + std::to_string(c.record));
    std::vector<uint8_t> got(kRecordSize, 0xEE);
    ASSERT_OK(in.Seek(c.record));
    ASSERT_OK(in.Read(got.data()));
    EXPECT_EQ(got, c.bytes);
  }
  // The same bytes through a view, where the host can map the file (a
  // 32-bit one cannot, and reads as usual).
  std::unique_ptr<File> file;
  ASSERT_OK(env_.Open("extended.dat", &file));
  std::unique_ptr<FileView> view;
  ASSERT_OK(file->View(&view));
  if (view != nullptr) {
    EXPECT_EQ(view->size(), bytes);
    std::vector<uint8_t> got(kRecordSize, 0xEE);
    ASSERT_OK(view->Copy(kPastFourGiB * kRecordSize, got.data(), got.size()));
    EXPECT_EQ(got, high);
  } else {
    EXPECT_LT(std::numeric_limits<size_t>::max(), bytes) << "a 64-bit host maps it";
  }
  view.reset();
  ASSERT_OK(file->Close());
  ASSERT_OK(in.Close());
}

#ifndef _WIN32
// The tools decide from Exists whether a file is there, so a directory that
// cannot be read must be an error, never an absent name. Root reads every
// directory, so the look-ups run in a child that has given up root. (POSIX
// only: the child gives up root by its user id.)
TEST_F(HostEnvTest, ExistsReportsADirectoryThatCannotBeReadAsAnError) {
  WriteTree(dir_.path(), {{"CLOSED/users.dat", "u"}, {"OPEN/users.dat", "u"}});
  fs::permissions(dir_.path(), fs::perms::all);
  fs::permissions(dir_.path() / "OPEN", fs::perms::all);
  // No permission at all: closed to its owner too, when the suite is not run
  // by root.
  fs::permissions(dir_.path() / "CLOSED", fs::perms::none);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                             ::setuid(kNobody) != 0)) {
      _exit(90);
    }
    bool exists = true;
    // An absent name in a readable directory, and a missing directory.
    if (!env_.Exists("OPEN\\missing.dat", &exists).ok() || exists) _exit(91);
    if (!env_.Exists("NONE\\users.dat", &exists).ok() || exists) _exit(92);
    if (!env_.Exists("open\\USERS.DAT", &exists).ok() || !exists) _exit(93);
    if (env_.Exists("CLOSED\\USERS.DAT", &exists).code() != dos::kAccessDenied) _exit(94);
    if (env_.Exists("closed\\users.dat", &exists).code() != dos::kAccessDenied) _exit(95);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  fs::permissions(dir_.path() / "CLOSED", fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's check that failed: 90 set-up, 91-95 "
                                       "the look-ups in order";
}

// A lock of the byte that the Windows programs lock in "qlupgrade.lck", as
// wine's server or Samba takes it for one of them, or a run on another
// machine over NFS: a lock of another open of the file, which no lock of
// the directory on this host can see.
class ForeignLock {
 public:
  explicit ForeignLock(short type) {
    fd_ = ::open("qlupgrade.lck", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct flock byte = {};
    byte.l_type = type;
    byte.l_whence = SEEK_SET;
    byte.l_start = 0x7FFFFFFF;
    byte.l_len = 1;
    locked_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &byte) == 0;
  }
  ~ForeignLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// The run's lock is the lock file's byte: while it is held a second run is
// refused, and one that another program or machine holds refuses the run;
// the file goes with the lock. A file that a killed run left is locked again
// and removed; a check makes none and still sees a run.
TEST_F(HostEnvTest, TheLockFilesByteHoldsTheDirectoryAndGoesWithTheLock) {
  for (bool left_behind : {false, true}) {
    SCOPED_TRACE(left_behind ? "lock file left behind" : "no lock file");
    Tree board = {{"USERS.DAT", "u"}};
    WriteTree(dir_.path(), board);
    if (left_behind) WriteTree(dir_.path(), {{"USERS.DAT", "u"}, {"qlupgrade.lck", ""}});
    std::unique_ptr<DirectoryLock> lock;
    const mode_t umask = ::umask(022);
    ASSERT_OK(env_.LockDataDirectory(Intent::kRun, &lock));
    ::umask(umask);
    EXPECT_EQ(ReadTree(dir_.path()), (Tree{{"USERS.DAT", "u"}, {"qlupgrade.lck", ""}}));
    // Whoever made it, every user may open it to meet the lock.
    if (!left_behind) {
      EXPECT_EQ(fs::status(dir_.path() / "qlupgrade.lck").permissions(),
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                    fs::perms::group_write | fs::perms::others_read |
                    fs::perms::others_write);
    }
    for (bool check : {false, true}) {
      std::unique_ptr<DirectoryLock> second;
      Status refused = check ? env_.LockDataDirectory(Intent::kCheck, &second)
                             : env_.LockDataDirectory(Intent::kRun, &second);
      EXPECT_EQ(refused.code(), dos::kAccessDenied);
      EXPECT_NE(refused.detail().find("another run"), std::string::npos)
          << refused.detail();
    }
    lock.reset();
    EXPECT_EQ(ReadTree(dir_.path()), board);

    std::unique_ptr<DirectoryLock> check;
    ASSERT_OK(env_.LockDataDirectory(Intent::kCheck, &check));
    EXPECT_EQ(ReadTree(dir_.path()), board);
    check.reset();
    EXPECT_EQ(ReadTree(dir_.path()), board);
  }
}

TEST_F(HostEnvTest, AByteLockOfAnotherProgramOrMachineRefusesARunAndACheck) {
  WriteTree(dir_.path(), {{"USERS.DAT", "u"}});
  struct Case {
    const char* what;
    short type;
    bool check_refused;
  } cases[] = {
      {"a run", F_WRLCK, true},
      {"a check", F_RDLCK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree held = {{"USERS.DAT", "u"}, {"qlupgrade.lck", ""}};
    {
      ForeignLock other(c.type);
      ASSERT_TRUE(other.locked());
      std::unique_ptr<DirectoryLock> lock;
      Status refused = env_.LockDataDirectory(Intent::kRun, &lock);
      EXPECT_EQ(refused.code(), dos::kAccessDenied);
      EXPECT_NE(refused.detail().find("another run"), std::string::npos)
          << refused.detail();
      EXPECT_EQ(env_.LockDataDirectory(Intent::kCheck, &lock).code(),
                c.check_refused ? dos::kAccessDenied : 0);
      lock.reset();
      // The file is the other's: a refused run leaves it.
      EXPECT_EQ(ReadTree(dir_.path()), held);
    }
    // Let go, it is taken as a killed run's file is.
    std::unique_ptr<DirectoryLock> lock;
    ASSERT_OK(env_.LockDataDirectory(Intent::kRun, &lock));
    lock.reset();
    EXPECT_EQ(ReadTree(dir_.path()), (Tree{{"USERS.DAT", "u"}}));
  }
}

// The lock file is opened as a file of the run's own: a link in its place
// is not followed, and whatever is not a plain file refuses the run. A
// check leaves both to the run.
TEST_F(HostEnvTest, ALockFileThatIsALinkOrNotAFileRefusesTheRun) {
  WriteTree(dir_.path(), {{"USERS.DAT", "u"}, {"ELSEWHERE/", ""}});
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "a directory");
    if (link) {
      fs::create_symlink("ELSEWHERE/made", dir_.path() / "qlupgrade.lck");
    } else {
      fs::create_directory(dir_.path() / "qlupgrade.lck");
    }
    std::unique_ptr<DirectoryLock> lock;
    Status refused = env_.LockDataDirectory(Intent::kRun, &lock);
    EXPECT_NE(refused.code(), 0);
    EXPECT_NE(refused.detail().find("qlupgrade.lck"), std::string::npos)
        << refused.detail();
    EXPECT_FALSE(fs::exists(dir_.path() / "ELSEWHERE/made"));
    EXPECT_OK(env_.LockDataDirectory(Intent::kCheck, &lock));
    lock.reset();
    fs::remove(dir_.path() / "qlupgrade.lck");
  }
}

#endif

}  // namespace
}  // namespace ql
