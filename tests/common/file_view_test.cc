// Reads through a view of a host file: the same bytes and the same failures
// as plain reads, and a file shortened under the view fails a read instead of
// killing the process.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <csignal>
#include <filesystem>
#include <random>
#include <string>

#include "common/dos_error.h"
#include "common/host_env.h"
#include "common/record_file.h"
#include "tests/support/host.h"
#include "tests/support/tool_run.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using testing::ShortenUnderAView;
using testing::TempDir;
using testing::Tree;
using testing::WriteTree;

constexpr size_t kRecord = 204;
// Several pages, so that a shortened file leaves whole pages of the view
// with nothing behind them.
constexpr uint32_t kRecords = 300;

constexpr char kCannotShorten[] =
    "Windows shortens no file that is mapped; only wine can show this";

std::string Record(uint32_t n) {
  std::string r(kRecord, '\0');
  for (size_t i = 0; i < kRecord; ++i) r[i] = static_cast<char>(n * 13 + i);
  return r;
}

class FileViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    fs::current_path(dir_.path());
    for (uint32_t i = 0; i < kRecords; ++i) bytes_ += Record(i);
    bytes_ += "tail";  // a partial record at the end
    WriteTree(dir_.path(), Tree{{"extended.dat", bytes_}});
  }
  void TearDown() override { fs::current_path(old_dir_); }

  std::string bytes_;
  TempDir dir_;
  fs::path old_dir_;
  Env& env_ = HostEnv();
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
  // The mapping outlives the descriptor it was made from.
  ASSERT_TRUE(file->Close().ok());
  ASSERT_TRUE(view->Copy(0, reinterpret_cast<uint8_t*>(got.data()), kRecord).ok());
  EXPECT_EQ(got, Record(0));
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
  std::unique_ptr<File> file;
  ASSERT_TRUE(env_.Open("extended.dat", &file).ok());
  std::unique_ptr<FileView> view;
  ASSERT_TRUE(file->View(&view).ok());
  ASSERT_NE(view, nullptr);
  if (!ShortenUnderAView("extended.dat", 0)) GTEST_SKIP() << kCannotShorten;
  for (uint64_t offset = 0; offset < bytes_.size() + kRecord; offset += 97)
    view->Prefetch(offset, kRecord);  // a hint: it must not fault either
  uint8_t buf[kRecord];
  for (uint64_t offset :
       {uint64_t{0}, uint64_t{kRecord * 100}, bytes_.size() - kRecord}) {
    SCOPED_TRACE("copy at " + std::to_string(offset));
    Status s = view->Copy(offset, buf, kRecord);
    EXPECT_EQ(s.code(), dos::kReadFault) << s.detail();
  }
}

// A record file reading through a view reports a file shortened under it
// exactly as it reports a short file read the usual way.
TEST_F(FileViewTest, RecordFileReportsAShortenedFileAsAShortRead) {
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
  for (uint64_t record : {uint64_t{kRecords - 1}, uint64_t{2}, uint64_t{1}}) {
    SCOPED_TRACE("record " + std::to_string(record));
    ASSERT_TRUE(viewed.Seek(record).ok());
    ASSERT_TRUE(plain.Seek(record).ok());
    Status through_view = viewed.Read(buf);
    std::string got(reinterpret_cast<char*>(buf), kRecord);
    Status read_plainly = plain.Read(buf);
    EXPECT_EQ(through_view.ok(), read_plainly.ok());
    EXPECT_EQ(through_view.code(), read_plainly.code());
    EXPECT_EQ(through_view.detail(), read_plainly.detail());
    if (read_plainly.ok()) {
      EXPECT_EQ(got, Record(static_cast<uint32_t>(record)));
    } else {
      EXPECT_EQ(through_view.code(), dos::kDiskReadError);
    }
  }
}

// Seeks anywhere, also past the end, reads and now and then a write: with a
// view taken again and again, every read gives what a plain byte array holds.
TEST_F(FileViewTest, RecordFileReadsThroughAViewAsWithout) {
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    WriteTree(dir_.path(), Tree{{"extended.dat", bytes_}});
    std::string model = bytes_;
    std::mt19937 random(seed);
    RecordFile file(env_, "extended.dat", kRecord);
    ASSERT_TRUE(file.Open().ok());
    ASSERT_TRUE(file.ReadThroughView().ok());
    uint64_t pos = 0;
    for (int step = 0; step < 3000; ++step) {
      switch (random() % 16) {
        case 0: {
          std::string r = Record(static_cast<uint32_t>(random()));
          ASSERT_TRUE(file.Write(reinterpret_cast<const uint8_t*>(r.data())).ok());
          if (model.size() < pos * kRecord) model.resize(pos * kRecord, '\0');
          model.replace(pos * kRecord, std::min(kRecord, model.size() - pos * kRecord),
                        r);
          ++pos;
          break;
        }
        case 1:
          ASSERT_TRUE(file.ReadThroughView().ok());
          break;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
          pos = random() % (kRecords + 3);
          ASSERT_TRUE(file.Seek(pos).ok());
          break;
        default: {
          uint8_t buf[kRecord];
          Status s = file.Read(buf);
          bool whole = (pos + 1) * kRecord <= model.size();
          ASSERT_EQ(s.ok(), whole) << s.detail();
          if (!whole) {
            EXPECT_EQ(s.code(), dos::kDiskReadError);
            ASSERT_TRUE(file.Seek(pos).ok());
            break;
          }
          ASSERT_EQ(std::string(reinterpret_cast<char*>(buf), kRecord),
                    model.substr(pos * kRecord, kRecord));
          ++pos;
        }
      }
    }
    ASSERT_TRUE(file.Close().ok());
    EXPECT_EQ(testing::ReadTree(dir_.path())["extended.dat"], model);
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
#endif

// Only a fault of a copy out of a view is caught: any other still goes
// where it always went (on POSIX hosts a bus error ends the process).
TEST_F(FileViewTest, OtherFaultsAreNotTheViewsToCatch) {
  std::unique_ptr<File> file;
  ASSERT_TRUE(env_.Open("extended.dat", &file).ok());
  std::unique_ptr<FileView> view;
  ASSERT_TRUE(file->View(&view).ok());
  ASSERT_NE(view, nullptr);
#ifdef _WIN32
  void* witness = AddVectoredExceptionHandler(0, Witness);
  ASSERT_NE(witness, nullptr);
  uint8_t outside = 0;
  ULONG_PTR what[] = {0, reinterpret_cast<ULONG_PTR>(&outside), 0};
  RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 3, what);
  RemoveVectoredExceptionHandler(witness);
  EXPECT_TRUE(witnessed);
#else
  EXPECT_EXIT(std::raise(SIGBUS), ::testing::KilledBySignal(SIGBUS), "");
#endif
}

}  // namespace
}  // namespace ql
