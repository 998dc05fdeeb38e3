// Reads through a view of a host file: the same bytes and the same failures
// as plain reads, and a file shortened under the view fails a read instead of
// killing the process. The random walk of a record file through views is in
// record_file_test.cc.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/dos_error.h"
#include "common/record_file.h"
#include "tests/support/host.h"
#include "tests/support/host_env_test_base.h"
#include "tests/support/tool_run.h"
#include "tests/support/view_scan.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using testing::ScanView;
using testing::ShortenUnderAView;
using testing::Tree;
using testing::UnderEmulator;
using testing::WriteTree;

constexpr size_t kRecord = 204;
// Several pages, so that a shortened file leaves whole pages of the view
// with nothing behind them.
constexpr uint32_t kRecords = 300;

constexpr char kCannotShorten[] =
    "Windows shortens no file that is mapped; only wine can show this";
constexpr char kEmulatorEndsTheProcess[] =
    "qemu-user ends the process at a bus error of a mapped page, where the kernel hands "
    "it "
    "to the handler";

std::string Record(uint32_t n) {
  std::string r(kRecord, '\0');
  for (size_t i = 0; i < kRecord; ++i) r[i] = static_cast<char>(n * 13 + i);
  return r;
}

class FileViewTest : public testing::HostEnvTestBase {
 protected:
  void SetUp() override {
    HostEnvTestBase::SetUp();
    for (uint32_t i = 0; i < kRecords; ++i) bytes_ += Record(i);
    bytes_ += "tail";  // a partial record at the end
    WriteTree(dir_.path(), Tree{{"extended.dat", bytes_}});
  }

  std::string bytes_;
};

TEST_F(FileViewTest, HostFilesOfferAViewOfTheirBytes) {
  std::unique_ptr<File> file;
  ASSERT_TRUE(env_.Open("EXTENDED.DAT", &file).ok());
  std::unique_ptr<FileView> view;
  ASSERT_TRUE(file->View(&view).ok());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->size(), bytes_.size());
  std::string got(kRecord, '\0');
  ASSERT_TRUE(
      view->Copy(bytes_.size() - kRecord, reinterpret_cast<uint8_t*>(got.data()), kRecord)
          .ok());
  EXPECT_EQ(got, bytes_.substr(bytes_.size() - kRecord));
  EXPECT_FALSE(
      view->Copy(bytes_.size() - 1, reinterpret_cast<uint8_t*>(got.data()), 2).ok());
  std::string scanned;
  ASSERT_TRUE(ScanView(*view, 0, bytes_.size(), &scanned).ok());
  EXPECT_EQ(scanned, bytes_);
  EXPECT_EQ(ScanView(*view, 1, bytes_.size(), &scanned).code(), dos::kDiskReadError);
  // The mapping outlives the descriptor it was made from.
  ASSERT_TRUE(file->Close().ok());
  ASSERT_TRUE(view->Copy(0, reinterpret_cast<uint8_t*>(got.data()), kRecord).ok());
  EXPECT_EQ(got, Record(0));
}

// Views alive at once share what they can of the host's work: each still
// reads its own file's bytes, whichever goes first.
TEST_F(FileViewTest, ViewsAliveAtOnceEachReadTheirFilesBytesToTheLast) {
  std::string other = bytes_;
  other[0] ^= 1;
  other[other.size() - 1] ^= 1;
  WriteTree(dir_.path(), Tree{{"extended.dat", bytes_}, {"other.dat", other}});
  std::unique_ptr<File> file, other_file;
  ASSERT_TRUE(env_.Open("extended.dat", &file).ok());
  ASSERT_TRUE(env_.Open("other.dat", &other_file).ok());
  std::unique_ptr<FileView> first, second, of_other;
  ASSERT_TRUE(file->View(&first).ok());
  ASSERT_TRUE(file->View(&second).ok());
  ASSERT_TRUE(other_file->View(&of_other).ok());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(of_other, nullptr);
  ASSERT_TRUE(other_file->Close().ok());
  std::string scanned;
  ASSERT_TRUE(ScanView(*of_other, 0, other.size(), &scanned).ok());
  EXPECT_EQ(scanned, other);
  first.reset();
  ASSERT_TRUE(ScanView(*second, 0, bytes_.size(), &scanned).ok());
  EXPECT_EQ(scanned, bytes_);
  second.reset();
  std::unique_ptr<FileView> again;
  ASSERT_TRUE(file->View(&again).ok());
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(file->Close().ok());
  ASSERT_TRUE(ScanView(*again, 0, bytes_.size(), &scanned).ok());
  EXPECT_EQ(scanned, bytes_);
  ASSERT_TRUE(ScanView(*of_other, 0, other.size(), &scanned).ok());
  EXPECT_EQ(scanned, other);
}

// A view may be let go on a thread of its own while others are made: the
// views of one file, made and let go on several threads at once, each read
// the file's bytes.
TEST_F(FileViewTest, ViewsMadeAndLetGoOnSeveralThreadsAtOnceReadTheirBytes) {
  constexpr size_t kThreads = 8;
  std::vector<std::unique_ptr<File>> files(kThreads);
  for (std::unique_ptr<File>& file : files)
    ASSERT_TRUE(env_.Open("extended.dat", &file).ok());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 500; ++round) {
        std::unique_ptr<FileView> view;
        std::string got(kRecord, '\0');
        const auto record =
            static_cast<uint32_t>(static_cast<size_t>(round) + t) % kRecords;
        if (!files[t]->View(&view).ok() || view == nullptr ||
            !view->Copy(uint64_t{record} * kRecord,
                        reinterpret_cast<uint8_t*>(got.data()), kRecord)
                 .ok() ||
            got != Record(record)) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  for (std::unique_ptr<File>& file : files) ASSERT_TRUE(file->Close().ok());
}

TEST_F(FileViewTest, EmptyFileHasNoView) {
  WriteTree(dir_.path(), Tree{{"extended.dat", ""}});
  std::unique_ptr<File> file;
  ASSERT_TRUE(env_.Open("extended.dat", &file).ok());
  std::unique_ptr<FileView> view;
  ASSERT_TRUE(file->View(&view).ok());
  EXPECT_EQ(view, nullptr);
}

TEST_F(FileViewTest, ShortenedUnderTheViewACopyFailsAndTheProcessLives) {
  if (UnderEmulator()) GTEST_SKIP() << kEmulatorEndsTheProcess;
  std::unique_ptr<File> file;
  ASSERT_TRUE(env_.Open("extended.dat", &file).ok());
  std::unique_ptr<FileView> view;
  ASSERT_TRUE(file->View(&view).ok());
  ASSERT_NE(view, nullptr);
  if (!ShortenUnderAView("extended.dat", 0)) GTEST_SKIP() << kCannotShorten;
  // Hints: they must not fault either.
  for (uint64_t offset = 0; offset < bytes_.size() + kRecord; offset += 97) {
    view->Prefetch(offset, kRecord);
    view->WillScan(offset, kRecord * 3);
  }
  // No SCOPED_TRACE here: on Windows its first use starts GoogleTest's
  // watcher thread, and under wine (32-bit, one run in ten or so) that
  // thread's wait for this one fails once these faults have been taken,
  // which aborts the test after it passed. The tools start no thread there.
  uint8_t buf[kRecord];
  for (uint64_t offset :
       {uint64_t{0}, uint64_t{kRecord * 100}, uint64_t{bytes_.size() - kRecord}}) {
    Status s = view->Copy(offset, buf, kRecord);
    EXPECT_EQ(s.code(), dos::kReadFault) << "copy at " << offset << ": " << s.detail();
  }
  std::string scanned;
  EXPECT_EQ(ScanView(*view, 0, bytes_.size(), &scanned).code(), dos::kReadFault);
}

// A record file reading through a view reports a file shortened under it
// exactly as it reports a short file read the usual way.
TEST_F(FileViewTest, RecordFileReportsAShortenedFileAsAShortRead) {
  if (UnderEmulator()) GTEST_SKIP() << kEmulatorEndsTheProcess;
  RecordFile viewed(env_, "extended.dat", kRecord);
  ASSERT_TRUE(viewed.Open().ok());
  ASSERT_TRUE(viewed.ReadThroughView().ok());
  uint8_t buf[kRecord];
  ASSERT_TRUE(viewed.Seek(kRecords - 1).ok());
  ASSERT_TRUE(viewed.Read(buf).ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), kRecord), Record(kRecords - 1));

  const uint64_t kept = 2 * kRecord + 10;
  if (!ShortenUnderAView("extended.dat", kept)) GTEST_SKIP() << kCannotShorten;
  RecordFile plain(env_, "extended.dat", kRecord);
  ASSERT_TRUE(plain.Open().ok());
  // Each failure names its record itself, for the reason given above.
  for (uint64_t record : {uint64_t{kRecords - 1}, uint64_t{2}, uint64_t{1}}) {
    const std::string at = "record " + std::to_string(record);
    ASSERT_TRUE(viewed.Seek(record).ok()) << at;
    ASSERT_TRUE(plain.Seek(record).ok()) << at;
    Status through_view = viewed.Read(buf);
    std::string got(reinterpret_cast<char*>(buf), kRecord);
    Status read_plainly = plain.Read(buf);
    EXPECT_EQ(through_view.ok(), read_plainly.ok()) << at;
    EXPECT_EQ(through_view.code(), read_plainly.code()) << at;
    EXPECT_EQ(through_view.detail(), read_plainly.detail()) << at;
    if (read_plainly.ok()) {
      EXPECT_EQ(got, Record(static_cast<uint32_t>(record))) << at;
    } else {
      EXPECT_EQ(through_view.code(), dos::kDiskReadError) << at;
    }
  }
}

#ifdef _WIN32
// The process's own handler, called after the view's: it sees a fault only
// if the view's handler let it by.
bool witnessed = false;
LONG CALLBACK Witness(EXCEPTION_POINTERS* e) {
  if (e->ExceptionRecord->ExceptionCode != EXCEPTION_IN_PAGE_ERROR)
    return EXCEPTION_CONTINUE_SEARCH;
  witnessed = true;
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Only a fault of a copy out of a view is the view's to catch: any other
// goes on to the handlers after it.
TEST_F(FileViewTest, OtherFaultsAreNotTheViewsToCatch) {
  std::unique_ptr<File> file;
  ASSERT_TRUE(env_.Open("extended.dat", &file).ok());
  std::unique_ptr<FileView> view;
  ASSERT_TRUE(file->View(&view).ok());
  ASSERT_NE(view, nullptr);
  void* witness = AddVectoredExceptionHandler(0, Witness);
  ASSERT_NE(witness, nullptr);
  uint8_t outside = 0;
  ULONG_PTR what[] = {0, reinterpret_cast<ULONG_PTR>(&outside), 0};
  RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 3, what);
  RemoveVectoredExceptionHandler(witness);
  EXPECT_TRUE(witnessed);
}
#else
// A bus error not from a copy goes to the handler that was there before the
// view, whichever kind it is; an ignored one stays ignored.
volatile std::sig_atomic_t handled = 0;
void PlainHandler(int signal_number) { handled = signal_number == SIGBUS ? 1 : -1; }
void InfoHandler(int signal_number, siginfo_t* info, void*) {
  handled = signal_number == SIGBUS && info->si_signo == SIGBUS ? 2 : -1;
}

TEST_F(FileViewTest, OtherBusErrorsGoToTheHandlerBeforeTheView) {
  struct Case {
    const char* what;
    void (*plain)(int);
    void (*info)(int, siginfo_t*, void*);
    int handled;
  } cases[] = {
      {"a plain handler", PlainHandler, nullptr, 1},
      {"a handler with SA_SIGINFO", nullptr, InfoHandler, 2},
      {"ignored", SIG_IGN, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          struct sigaction before {};
          sigemptyset(&before.sa_mask);
          if (c.info != nullptr) {
            before.sa_sigaction = c.info;
            before.sa_flags = SA_SIGINFO;
          } else {
            before.sa_handler = c.plain;
          }
          sigaction(SIGBUS, &before, nullptr);
          std::unique_ptr<File> file;
          std::unique_ptr<FileView> view;
          if (!env_.Open("extended.dat", &file).ok() || !file->View(&view).ok() ||
              view == nullptr) {
            std::_Exit(100);
          }
          std::raise(SIGBUS);
          std::_Exit(handled == c.handled ? 0 : 101);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Only a fault of a copy out of a view is caught: with the default action
// before it (a sanitizer build has a handler of its own), any other bus
// error still ends the process.
TEST_F(FileViewTest, OtherBusErrorsStillEndTheProcess) {
  EXPECT_EXIT(
      {
        std::signal(SIGBUS, SIG_DFL);
        std::unique_ptr<File> file;
        std::unique_ptr<FileView> view;
        if (!env_.Open("extended.dat", &file).ok() || !file->View(&view).ok() ||
            view == nullptr) {
          std::_Exit(100);
        }
        std::raise(SIGBUS);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

#endif

}  // namespace
}  // namespace ql
