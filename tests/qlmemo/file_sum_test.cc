// The sum of a file as it is written against the sum of the file read
// back: the commit record keeps the first and a rerun compares it with the
// second, so any way of splitting the writes must give the same sum.
#include "qlmemo/file_sum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/dos_error.h"
#include "qlmemo/journal.h"
#include "qlmemo/records.h"
#include "tests/support/fault_env.h"
#include "tests/support/mem_env.h"

namespace ql::memo {
namespace {

using ::ql::testing::FaultEnv;
using ::ql::testing::MemEnv;

std::string Bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string data(n, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  return data;
}

TEST(RunningFileSumTest, IsTheSumOfTheFileReadBack) {
  // Sizes about the read's blocks of a megabyte, and steps of one byte, of
  // a record and of odd lengths.
  const size_t sizes[] = {0,
                          1,
                          31,
                          32,
                          33,
                          extended::kSize * 3,
                          (1 << 20) - 1,
                          1 << 20,
                          (1 << 20) + 5,
                          extended::kSize * 5000};
  const size_t steps[] = {1, 7, 32, extended::kSize, 100000};
  for (size_t size : sizes) {
    const std::string data = Bytes(size, static_cast<uint32_t>(size));
    MemEnv env({{"newext.dat", data}});
    FileSum read;
    ASSERT_TRUE(SumWholeFile(env, "newext.dat", &read).ok());
    for (size_t step : steps) {
      // Added by the walk, and handed over by the file as its writes.
      RunningFileSum written, tapped;
      const WriteTap tap = tapped.Tap();
      for (size_t at = 0; at < size; at += step) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.data()) + at;
        written.Add(bytes, std::min(step, size - at));
        tap.take(tap.context, at, bytes, std::min(step, size - at));
      }
      EXPECT_TRUE(written.Finish() == read) << size << " bytes in steps of " << step;
      EXPECT_TRUE(tapped.in_order());
      EXPECT_TRUE(tapped.Finish() == read)
          << size << " bytes tapped in steps of " << step;
    }
  }
  // And a byte changed is seen.
  const std::string data = Bytes(extended::kSize * 10, 1);
  std::string changed = data;
  changed[extended::kSize * 7 + 3] ^= 1;
  MemEnv env({{"newext.dat", changed}});
  FileSum read;
  ASSERT_TRUE(SumWholeFile(env, "newext.dat", &read).ok());
  RunningFileSum written;
  written.Add(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  EXPECT_FALSE(written.Finish() == read);
}

// Writes that are not one after another from the start of the file do not
// give the sum of the file: the sum says so, and is read back instead.
TEST(RunningFileSumTest, TappedWritesOutOfFileOrderLeaveItOutOfOrder) {
  const std::string data = Bytes(1000, 5);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  struct Case {
    const char* name;
    uint64_t second_at;  // where the second write of 500 bytes goes
  } cases[] = {{"over the first", 0}, {"past the end", 600}, {"inside the first", 499}};
  for (const Case& c : cases) {
    RunningFileSum tapped;
    const WriteTap tap = tapped.Tap();
    tap.take(tap.context, 0, bytes, 500);
    tap.take(tap.context, c.second_at, bytes + 500, 500);
    tap.take(tap.context, 1000, bytes, 10);
    EXPECT_FALSE(tapped.in_order()) << c.name;
  }
}

// A view of bytes in memory that hands a pass out in pieces of a given
// size, as a view in moving windows does; it may say that it can be
// scanned from several threads at once.
class PiecesView final : public FileView {
 public:
  PiecesView(const std::string& bytes, size_t piece, bool concurrent)
      : bytes_(bytes), piece_(piece), concurrent_(concurrent) {}
  uint64_t size() const override { return bytes_.size(); }
  Status Copy(uint64_t, uint8_t*, size_t) override { return Status(); }
  Status Scan(uint64_t offset, uint64_t n, ScanSink sink) override {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes_.data());
    for (uint64_t at = offset; at < offset + n; at += piece_) {
      sink.take(sink.context, data + at,
                static_cast<size_t>(std::min<uint64_t>(piece_, offset + n - at)));
    }
    return Status();
  }
  bool ScansConcurrently() const override { return concurrent_; }

 private:
  const std::string& bytes_;
  size_t piece_;
  bool concurrent_;
};

// The sum in blocks is the same read from the file and through a view,
// however the view hands out its bytes and on however many threads; sizes
// about a block, and past one round of blocks.
TEST(SumInBlocksTest, IsTheSameReadOrViewedWhateverThePiecesAndThreads) {
  const size_t kMiB = 1 << 20;
  // Past one round of blocks only where the test's copies of the file fit
  // in the address space: not in a 32-bit process.
  const size_t kPastARound = sizeof(size_t) >= 8 ? 300 * kMiB + 5 : 9 * kMiB + 5;
  // One pool for every sum, as a run has: each leaves it ready for the next.
  WorkerPool pool(kRunThreads);
  for (size_t size : {size_t{0}, size_t{100}, kMiB - 1, kMiB, kMiB + 1, kPastARound}) {
    const std::string data = Bytes(size, static_cast<uint32_t>(size) + 1);
    MemEnv env({{"extended.dat", data}});
    FileSum read;
    ASSERT_TRUE(SumWholeFileInBlocks(env, "extended.dat", &read, pool).ok());
    EXPECT_EQ(read.bytes, size);
    for (size_t piece : {FileView::kScanStep, size_t{64 * 1024}, size_t{1} << 30}) {
      for (bool concurrent : {false, true}) {
        PiecesView view(data, piece, concurrent);
        FileSum viewed;
        ASSERT_TRUE(SumViewInBlocks(view, &viewed, pool).ok());
        EXPECT_TRUE(viewed == read)
            << size << " bytes in pieces of " << piece << (concurrent ? ", threads" : "");
      }
    }
    if (size == 0) continue;
    // And a byte changed anywhere is seen.
    std::string changed = data;
    changed[size / 2] ^= 1;
    MemEnv other({{"extended.dat", changed}});
    FileSum read_changed;
    ASSERT_TRUE(SumWholeFileInBlocks(other, "extended.dat", &read_changed, pool).ok());
    EXPECT_FALSE(read_changed == read) << size;
  }
}

// Files read one after another, each block summed beside the read of the
// next: every file's sum is SumFile's, complete once the next read has
// returned, a failed one too, and never mixed with its neighbours'.
TEST(SumsBehindTest, GivesEachFileItsOwnSumOnceTheNextIsRead) {
  const size_t kMiB = 1 << 20;
  const size_t sizes[] = {730000, 0, 1, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 7, 0, 146};
  for (unsigned threads : {1u, kRunThreads}) {
    SCOPED_TRACE(threads);
    testing::Tree tree;
    for (size_t i = 0; i < std::size(sizes); ++i)
      tree["f" + std::to_string(i)] = Bytes(sizes[i], static_cast<uint32_t>(i) + 7);
    MemEnv mem(tree);
    FaultEnv env(mem);
    WorkerPool pool(threads);
    SumsBehind sums(pool);
    std::vector<FileSum> want(std::size(sizes)), got(std::size(sizes));
    std::vector<std::unique_ptr<File>> files(std::size(sizes));
    for (size_t i = 0; i < std::size(sizes); ++i) {
      const std::string name = "f" + std::to_string(i);
      ASSERT_TRUE(SumWholeFile(mem, name, &want[i]).ok());
      ASSERT_TRUE(env.Open(name, &files[i]).ok());
      ASSERT_TRUE(sums.Read(*files[i], &got[i]).ok()) << name;
      if (i > 0) {
        EXPECT_TRUE(got[i - 1] == want[i - 1]) << i - 1;
      }
    }
    // A read that fails still leaves the file before it summed.
    std::unique_ptr<File> failing;
    ASSERT_TRUE(env.Open("f0", &failing).ok());
    env.Arm(1, FaultEnv::Action::kFail, dos::kDiskReadError);
    FileSum failed;
    EXPECT_EQ(sums.Read(*failing, &failed).code(), dos::kDiskReadError);
    EXPECT_TRUE(got.back() == want.back());
    sums.Finish();
  }
}

// The commit record says how its old file's sum was taken: this version's
// records in blocks, an earlier version's as one stream, and one older
// still keeps no sums of the files.
TEST(JournalTest, SaysHowTheOldFileWasSummed) {
  MemEnv env({});
  const Journal written{7, 0x1122334455667788u, true, 0xA1A2A3A4A5A6A7A8u,
                        0xB1B2B3B4B5B6B7B8u};
  ASSERT_TRUE(WriteJournal(env, written).ok());
  Journal read;
  JournalState state = JournalState::kNone;
  ASSERT_TRUE(ReadJournal(env, &read, &state).ok());
  ASSERT_EQ(state, JournalState::kValid);
  EXPECT_TRUE(read.has_files && read.old_in_blocks);
  EXPECT_EQ(read.old_file, written.old_file);
  EXPECT_EQ(read.new_file, written.new_file);
  EXPECT_EQ(read.board, written.board);
  EXPECT_EQ(read.new_records, written.new_records);

  // An earlier version's record: the same layout under its own mark.
  std::string bytes = env.Current().at(kJournalName);
  ASSERT_EQ(bytes.substr(0, 8), "QLMEMOJ4");
  bytes[7] = '3';
  MemEnv earlier({{kJournalName, bytes}});
  ASSERT_TRUE(ReadJournal(earlier, &read, &state).ok());
  ASSERT_EQ(state, JournalState::kValid);
  EXPECT_TRUE(read.has_files);
  EXPECT_FALSE(read.old_in_blocks);
  EXPECT_EQ(read.old_file, written.old_file);

  // Its first half alone under that mark is torn, not a record of no sums.
  MemEnv torn({{kJournalName, bytes.substr(0, 32)}});
  ASSERT_TRUE(ReadJournal(torn, &read, &state).ok());
  EXPECT_EQ(state, JournalState::kTorn);
}

}  // namespace
}  // namespace ql::memo
