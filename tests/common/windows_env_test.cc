// What only the Windows host does: device names refused, names in the code
// page, and Windows error codes as DOS error numbers.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/dos_error.h"
#include "common/host_env.h"
#include "common/windows_error.h"
#include "common/windows_opens_ahead.h"
#include "common/windows_view.h"
#include "tests/support/host_env_test_base.h"
#include "tests/support/other_program.h"
#include "tests/support/tool_run.h"
#include "tests/support/view_scan.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using testing::ReadTree;
using testing::ScanView;
using testing::TempDir;
using testing::Tree;
using testing::WriteTree;

using WindowsEnvTest = testing::HostEnvTestBase;

TEST_F(WindowsEnvTest, DeviceNamesFailAsMissingFilesAndTouchNothing) {
  WriteTree(dir_.path(), {{"FILES/", ""}, {"USERS.DAT", "u"}});
  const Tree before = ReadTree(dir_.path());
  for (const char* name :
       {"NUL.DIR", "con", "FILES\\AUX.DIR", "C:NUL", "COM1.DAT", "lpt1.dir", "CONIN$"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<File> file;
    Status open = env_.Open(name, &file);
    EXPECT_EQ(open.code(), dos::kFileNotFound);
    EXPECT_NE(open.detail().find("device"), std::string::npos) << open.detail();
    EXPECT_EQ(env_.Create(name, &file).code(), dos::kFileNotFound);
    EXPECT_EQ(env_.Rename("USERS.DAT", name).code(), dos::kFileNotFound);
    EXPECT_EQ(env_.Remove(name).code(), dos::kFileNotFound);
  }
  bool exists = true;
  EXPECT_TRUE(env_.Exists("NUL", &exists).ok());
  EXPECT_FALSE(exists);
  EXPECT_EQ(ReadTree(dir_.path()), before);
}

TEST_F(WindowsEnvTest, NamesAreCodePageBytes) {
  std::unique_ptr<File> file;
  ASSERT_TRUE(env_.Create("\x8E\x94.DIR", &file).ok());  // "ÄÖ.DIR"
  ASSERT_TRUE(file->Close().ok());
  EXPECT_TRUE(fs::exists(dir_.path() / L"\u00C4\u00F6.DIR"));
  // Windows matches the code page's upper and lower case too.
  ASSERT_TRUE(env_.Open("\x84\x99.dir", &file).ok());  // "äÖ.dir"
  ASSERT_TRUE(file->Close().ok());
}

TEST_F(WindowsEnvTest, ReadsPastTheEndAreShortAndSyncsSucceed) {
  WriteTree(dir_.path(), {{"FILES/GENERAL.DIR", "12345"}});
  std::unique_ptr<File> file;
  ASSERT_TRUE(env_.Open("files\\general.dir", &file).ok());
  uint8_t buf[8];
  size_t got = 0;
  ASSERT_TRUE(file->Read(3, buf, sizeof buf, &got).ok());
  EXPECT_EQ(got, 2u);
  ASSERT_TRUE(file->Read(50, buf, sizeof buf, &got).ok());
  EXPECT_EQ(got, 0u);
  ASSERT_TRUE(file->Write(7, reinterpret_cast<const uint8_t*>("x"), 1).ok());
  uint64_t size = 0;
  ASSERT_TRUE(file->Size(&size).ok());
  EXPECT_EQ(size, 8u);
  EXPECT_TRUE(file->Sync().ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(file->Close().code(), dos::kFileNotOpen);
  EXPECT_TRUE(env_.SyncDir("files\\general.dir").ok());
  EXPECT_TRUE(env_.SyncDir("general.dir").ok());
  EXPECT_EQ(env_.SyncDir("nowhere\\x.dat").code(), dos::kPathNotFound);
}

// The commit opens again each directory file that the check holds: it
// rewrites that very file, through the hold's handle, from any offset, and
// its close leaves the hold's handle open. A name renamed or made anew since
// opens what it names now.
TEST_F(WindowsEnvTest, AnOpenOfAFileHeldForRewritingSharesTheHoldsHandle) {
  WriteTree(dir_.path(), {{"GENERAL.DIR", "0123456789"}, {"OTHER.DIR", "other"}});
  std::unique_ptr<File> file;
  ASSERT_TRUE(env_.Open("GENERAL.DIR", &file).ok());
  uint8_t buf[16];
  size_t got = 0;
  ASSERT_TRUE(file->Read(6, buf, 4, &got).ok());
  std::unique_ptr<FileHold> hold;
  ASSERT_TRUE(env_.KeepForRewrite("GENERAL.DIR", std::move(file), &hold).ok());
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_TRUE(env_.Open("GENERAL.DIR", &file).ok());
    ASSERT_TRUE(file->Read(0, buf, 4, &got).ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got),
              pass == 0 ? "0123" : "01xy");
    ASSERT_TRUE(file->Write(2, reinterpret_cast<const uint8_t*>("xy"), 2).ok());
    ASSERT_TRUE(file->Sync().ok());
    ASSERT_TRUE(file->Close().ok());
  }
  // Renamed while held, as the run never does to a directory file: the
  // name now is another file's.
  ASSERT_TRUE(env_.Rename("GENERAL.DIR", "KEPT.DIR").ok());
  ASSERT_TRUE(env_.Rename("OTHER.DIR", "general.dir").ok());
  ASSERT_TRUE(env_.Open("GENERAL.DIR", &file).ok());
  ASSERT_TRUE(file->Read(0, buf, sizeof buf, &got).ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "other");
  ASSERT_TRUE(file->Close().ok());
  hold.reset();
  EXPECT_EQ(ReadTree(dir_.path()),
            (Tree{{"KEPT.DIR", "01xy456789"}, {"general.dir", "other"}}));
}

// The size alone is the directory's answer, with no open: another program
// that shares nothing of the file turns away an open, not the size.
TEST_F(WindowsEnvTest, ASizeIsFoundWhereAnotherProgramTurnsAnOpenAway) {
  WriteTree(dir_.path(), {{"GENERAL.DIR", "0123456789"}});
  testing::OtherProgram other(dir_.path() / "GENERAL.DIR", testing::kReadWrite, 0);
  ASSERT_TRUE(other.has_it());
  std::unique_ptr<File> file;
  EXPECT_EQ(env_.Open("general.dir", &file).code(), dos::kAccessDenied);
  uint64_t bytes = 0;
  ASSERT_TRUE(env_.SizeOf("general.dir", &bytes).ok());
  EXPECT_EQ(bytes, 10u);
}

TEST_F(WindowsEnvTest, ExistsAnswersNoOnlyForNamesThatAreNotThere) {
  WriteTree(dir_.path(), {{"FILES/GENERAL.DIR", "g"}});
  struct Case {
    const char* name;
    bool exists;
  } cases[] = {
      {"files\\general.dir", true}, {"FILES", true},    {"missing.dat", false},
      {"nowhere\\x.dat", false},    {"A?B.DIR", false}, {"A|B.DIR", false},
  };
  for (const Case& c : cases) {
    bool exists = !c.exists;
    EXPECT_TRUE(env_.Exists(c.name, &exists).ok()) << c.name;
    EXPECT_EQ(exists, c.exists) << c.name;
  }
}

TEST_F(WindowsEnvTest, TrailingDotIsDroppedByWindows) {
  // POSIX hosts keep "GENERAL." and "GENERAL" apart; Windows opens the
  // same file for both.
  WriteTree(dir_.path(), {{"GENERAL", "g"}});
  std::unique_ptr<File> file;
  ASSERT_TRUE(env_.Open("GENERAL.", &file).ok());
  ASSERT_TRUE(file->Close().ok());
}

// The part of the lock that reaches other machines: a byte-range lock on a
// file in the folder. Another handle cannot take it while the lock is held,
// even in this process, where the mutex would let a second take through; and
// the file goes with the lock, also one that an earlier run left behind.
TEST_F(WindowsEnvTest, TheLockFileHoldsTheFolderAndGoesWithTheLock) {
  for (bool left_behind : {false, true}) {
    SCOPED_TRACE(left_behind ? "lock file left behind" : "no lock file");
    WriteTree(dir_.path(), {{"USERS.DAT", "u"}});
    if (left_behind) WriteTree(dir_.path(), {{"USERS.DAT", "u"}, {"qlupgrade.lck", ""}});
    std::unique_ptr<DirectoryLock> lock;
    ASSERT_TRUE(env_.LockDataDirectory(Intent::kRun, &lock).ok());
    EXPECT_TRUE(fs::exists(dir_.path() / "qlupgrade.lck"));
    // A program that reads the folder's files meanwhile is not in the way.
    EXPECT_EQ(testing::ReadWholeFile(dir_.path() / "qlupgrade.lck"), "");
    std::unique_ptr<DirectoryLock> second;
    Status refused = env_.LockDataDirectory(Intent::kRun, &second);
    EXPECT_EQ(refused.code(), dos::kAccessDenied);
    EXPECT_NE(refused.detail().find("another run"), std::string::npos)
        << refused.detail();
    EXPECT_TRUE(fs::exists(dir_.path() / "qlupgrade.lck"));
    lock.reset();
    EXPECT_EQ(ReadTree(dir_.path()), (Tree{{"USERS.DAT", "u"}}));
    ASSERT_TRUE(env_.LockDataDirectory(Intent::kRun, &second).ok());
    second.reset();
    EXPECT_EQ(ReadTree(dir_.path()), (Tree{{"USERS.DAT", "u"}}));
  }
}

// The lock that a check takes makes no file: the folder's mutex, and the
// lock file's byte only where the file is there already, so that a run that
// holds the folder, from this machine or another, is still seen. A file that
// a power cut left is locked as a run would lock it, and left as it was.
TEST_F(WindowsEnvTest, TheCheckLockMakesNoFileAndStillSeesARun) {
  for (bool left_behind : {false, true}) {
    SCOPED_TRACE(left_behind ? "lock file left behind" : "no lock file");
    Tree board = {{"USERS.DAT", "u"}};
    if (left_behind) board["qlupgrade.lck"] = "";
    WriteTree(dir_.path(), board);
    std::unique_ptr<DirectoryLock> check;
    ASSERT_TRUE(env_.LockDataDirectory(Intent::kCheck, &check).ok());
    EXPECT_EQ(ReadTree(dir_.path()), board);
    if (left_behind) {
      // Its byte is taken: a run is kept out while the check looks.
      std::unique_ptr<DirectoryLock> run;
      EXPECT_EQ(env_.LockDataDirectory(Intent::kRun, &run).code(), dos::kAccessDenied);
    }
    check.reset();
    EXPECT_EQ(ReadTree(dir_.path()), board);

    std::unique_ptr<DirectoryLock> run;
    ASSERT_TRUE(env_.LockDataDirectory(Intent::kRun, &run).ok());
    Status refused = env_.LockDataDirectory(Intent::kCheck, &check);
    EXPECT_EQ(refused.code(), dos::kAccessDenied);
    EXPECT_NE(refused.detail().find("another run"), std::string::npos)
        << refused.detail();
    run.reset();
  }
}

// A board's name in a message is spelled as the operator types it on
// Windows, whatever separator the board stored: with backslashes only, so
// that advice such as "attrib -r GAMES\GAMES.DIR" can be typed as it reads
// (cmd.exe takes "/GAMES.DIR" for a switch).
TEST_F(WindowsEnvTest, NamesInMessagesHaveBackslashesOnly) {
  WriteTree(dir_.path(), {{"GAMES/GAMES.DIR", "g"}});
  const std::filesystem::path path = dir_.path() / "GAMES" / "GAMES.DIR";
  for (const char* name : {"GAMES/GAMES.DIR", "GAMES\\GAMES.DIR", ".\\GAMES/GAMES.DIR"}) {
    SCOPED_TRACE(name);
    {
      testing::OtherProgram other(path, testing::kReadWrite, FILE_SHARE_READ);
      ASSERT_TRUE(other.has_it());
      std::unique_ptr<File> file;
      Status refused = env_.Open(name, &file);
      EXPECT_EQ(refused.code(), dos::kAccessDenied);
      EXPECT_NE(refused.detail().find("GAMES\\GAMES.DIR: the file is in use"),
                std::string::npos)
          << refused.detail();
      EXPECT_EQ(refused.detail().find('/'), std::string::npos) << refused.detail();
    }
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    std::unique_ptr<File> file;
    Status refused = env_.Open(name, &file);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Wine run by root lets root write a read-only file all the same.
    if (refused.ok()) continue;
    EXPECT_NE(refused.detail().find("(attrib -r "), std::string::npos)
        << refused.detail();
    EXPECT_NE(refused.detail().find("GAMES\\GAMES.DIR)"), std::string::npos)
        << refused.detail();
    EXPECT_EQ(refused.detail().find('/'), std::string::npos) << refused.detail();
  }
}

// What the run can count on: what the system has free, so never 0 (the
// gathered copy would never be taken) nor more than the machine has; and
// within what the process can map whole, so that a 32-bit run gathers a
// file that it could map only in moving windows.
TEST_F(WindowsEnvTest, AvailableMemoryIsWhatIsFreeWithinWhatCanBeMappedWhole) {
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  const uint64_t memory = env_.AvailableMemory();
  EXPECT_GT(memory, 0u);
  EXPECT_LE(memory, status.ullTotalPhys);
  EXPECT_LE(memory, kWholeViewLimit);
}

// A file too large to map whole (in a 32-bit process) is mapped in windows
// that move as the reads go: every copy gives the file's bytes, also one
// that spans two windows or more, and the windows can be had again.
TEST_F(WindowsEnvTest, AViewInWindowsGivesTheFilesBytes) {
  const size_t kWindow = 64 * 1024;
  std::string bytes(5 * kWindow + 1234, '\0');
  std::mt19937 random(7);
  for (char& c : bytes) c = static_cast<char>(random());
  WriteTree(dir_.path(), {{"extended.dat", bytes}});
  HANDLE file = CreateFileW(L"extended.dat", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::unique_ptr<FileView> view =
      MapFileView(file, "extended.dat", bytes.size(), /*whole=*/0, kWindow);
  CloseHandle(file);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->size(), bytes.size());
  struct Case {
    uint64_t offset;
    size_t n;
  } cases[] = {
      {0, 204},
      {kWindow - 100, 204},       // across the first window's end
      {bytes.size() - 204, 204},  // the last bytes
      {3, 3 * kWindow},           // across several windows
      {kWindow * 2, 1},           // back, then on again
      {kWindow * 2 - 1, 2},
      {0, bytes.size()},  // the whole file
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.n) + " bytes at " + std::to_string(c.offset));
      std::string got(c.n, '\0');
      ASSERT_TRUE(view->Copy(c.offset, reinterpret_cast<uint8_t*>(got.data()), c.n).ok());
      EXPECT_EQ(got, bytes.substr(static_cast<size_t>(c.offset), c.n));
      ASSERT_TRUE(ScanView(*view, c.offset, c.n, &got).ok());
      EXPECT_EQ(got, bytes.substr(static_cast<size_t>(c.offset), c.n));
      view->Prefetch(c.offset, c.n);
    }
  }
  for (int i = 0; i < 2000; ++i) {
    uint64_t offset = random() % (bytes.size() - 204);
    std::string got(204, '\0');
    ASSERT_TRUE(view->Copy(offset, reinterpret_cast<uint8_t*>(got.data()), 204).ok());
    ASSERT_EQ(got, bytes.substr(static_cast<size_t>(offset), 204)) << offset;
  }
  uint8_t past[2];
  EXPECT_EQ(view->Copy(bytes.size() - 1, past, 2).code(), dos::kDiskReadError);
}

// A walk names each directory file before it opens it (Env::WillOpen): the
// Open then gives the file opened ahead, for reading and writing, or fails
// as it fails without the hint. A name the run removes, renames or makes
// anew is let go first: a file of the run's own still open would keep a
// removed name, and a file made anew under it would go with the last close.
TEST_F(WindowsEnvTest, AFileNamedAheadOpensAsAnOpenWouldAndKeepsNoName) {
  WriteTree(dir_.path(), {{"GENERAL.DIR", "0123456789"}, {"OTHER.DIR", "other"}});
  env_.WillOpen("GENERAL.DIR");
  std::unique_ptr<File> file;
  ASSERT_TRUE(env_.Open("GENERAL.DIR", &file).ok());
  uint8_t buf[16];
  size_t got = 0;
  ASSERT_TRUE(file->Read(0, buf, sizeof buf, &got).ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "0123456789");
  ASSERT_TRUE(file->Write(2, reinterpret_cast<const uint8_t*>("xy"), 2).ok());
  ASSERT_TRUE(file->Close().ok());

  for (const char* name : {"MISSING.DIR", "NUL.DIR", "FILES\\GENERAL.DIR"}) {
    SCOPED_TRACE(name);
    const Status plain = env_.Open(name, &file);
    env_.WillOpen(name);
    const Status ahead = env_.Open(name, &file);
    EXPECT_FALSE(ahead.ok());
    EXPECT_EQ(ahead.code(), plain.code());
    EXPECT_EQ(ahead.detail(), plain.detail());
  }

  env_.WillOpen("OTHER.DIR");
  ASSERT_TRUE(env_.Remove("OTHER.DIR").ok());
  ASSERT_TRUE(env_.Create("OTHER.DIR", &file).ok());
  ASSERT_TRUE(file->Write(0, reinterpret_cast<const uint8_t*>("new"), 3).ok());
  ASSERT_TRUE(file->Close().ok());
  env_.WillOpen("GENERAL.DIR");
  ASSERT_TRUE(env_.Rename("GENERAL.DIR", "KEPT.DIR").ok());
  EXPECT_EQ(ReadTree(dir_.path()),
            (Tree{{"KEPT.DIR", "01xy456789"}, {"OTHER.DIR", "new"}}));
}

// The opens made ahead, each taken once by its name: those the walk went
// past, and those not taken when names change, are closed; no more wait
// than a walk can use.
TEST(OpensAheadTest, EachOpenIsTakenOnceAndTheRestClosed) {
  testing::TempDir dir;
  std::vector<std::string> opened;
  OpensAhead ahead([&](const std::string& name) {
    opened.push_back(name);
    if (name == "MISSING") return INVALID_HANDLE_VALUE;
    return CreateFileW((dir.path() / name).wstring().c_str(), GENERIC_READ, 0, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  });
  auto open = [](HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
  };
  EXPECT_EQ(ahead.Take("A"), INVALID_HANDLE_VALUE);  // never named

  ahead.Start("A");
  ahead.Start("A");
  ahead.Start("B");
  ahead.Start("C");  // two wait already
  const HANDLE b = ahead.Take("B");
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ahead.Take("A"), INVALID_HANDLE_VALUE);  // closed: the walk went past it
  EXPECT_EQ(ahead.Take("C"), INVALID_HANDLE_VALUE);
  CloseHandle(b);
  EXPECT_EQ(opened, (std::vector<std::string>{"A", "B"}));
  // Closed, A shares with a second open what this one refused to.
  HANDLE again = CreateFileW((dir.path() / "A").wstring().c_str(), GENERIC_READ, 0,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);

  ahead.Start("MISSING");
  EXPECT_EQ(ahead.Take("MISSING"), INVALID_HANDLE_VALUE);
  ahead.Start("D");
  ahead.Drop();
  EXPECT_EQ(ahead.Take("D"), INVALID_HANDLE_VALUE);
  ahead.Start("E");
  const HANDLE e = ahead.Take("E");
  EXPECT_TRUE(open(e));
  CloseHandle(e);
}

TEST(WindowsErrorTest, MapsToDosErrorNumbers) {
  struct Case {
    DWORD error;
    int reading, writing;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, 2, 2},      {ERROR_PATH_NOT_FOUND, 3, 3},
      {ERROR_TOO_MANY_OPEN_FILES, 4, 4}, {ERROR_ACCESS_DENIED, 5, 5},
      {ERROR_SHARING_VIOLATION, 5, 5},   {ERROR_LOCK_VIOLATION, 5, 5},
      {ERROR_ALREADY_EXISTS, 5, 5},      {ERROR_FILE_EXISTS, 5, 5},
      {ERROR_INVALID_NAME, 2, 2},        {ERROR_BAD_PATHNAME, 3, 3},
      {ERROR_DISK_FULL, 101, 101},       {ERROR_HANDLE_DISK_FULL, 101, 101},
      {ERROR_INVALID_HANDLE, 103, 103},  {ERROR_WRITE_PROTECT, 150, 150},
      {ERROR_NOT_READY, 152, 152},       {ERROR_CRC, 154, 154},
      {ERROR_WRITE_FAULT, 160, 160},     {ERROR_READ_FAULT, 161, 161},
      {ERROR_GEN_FAILURE, 162, 162},     {ERROR_BAD_NETPATH, 152, 152},
      {ERROR_IO_DEVICE, 161, 160},       {ERROR_NOT_ENOUGH_MEMORY, 162, 162},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorForWindows(c.error, dos::Direction::kReading), c.reading)
        << c.error;
    EXPECT_EQ(DosErrorForWindows(c.error, dos::Direction::kWriting), c.writing)
        << c.error;
  }
}

}  // namespace
}  // namespace ql
