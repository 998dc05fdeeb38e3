// The sum of a file as it is written against the sum of the file read
// back: the commit record keeps the first and a rerun compares it with the
// second, so any way of splitting the writes must give the same sum.
#include "qlmemo/file_sum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "qlmemo/records.h"
#include "tests/support/mem_env.h"

namespace ql::memo {
namespace {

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
      RunningFileSum written;
      for (size_t at = 0; at < size; at += step) {
        written.Add(reinterpret_cast<const uint8_t*>(data.data()) + at,
                    std::min(step, size - at));
      }
      EXPECT_TRUE(written.Finish() == read) << size << " bytes in steps of " << step;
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

// A view of bytes in memory that hands a pass out in pieces of a given
// size, as a view in moving windows does.
class PiecesView final : public FileView {
 public:
  PiecesView(const std::string& bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  uint64_t size() const override { return bytes_.size(); }
  Status Copy(uint64_t, uint8_t*, size_t) override { return Status(); }
  Status Scan(uint64_t offset, uint64_t n, ScanSink sink) override {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes_.data());
    for (uint64_t at = offset; at < offset + n; at += piece_) {
      sink.take(sink.context, data + at, std::min<uint64_t>(piece_, offset + n - at));
    }
    return Status();
  }

 private:
  const std::string& bytes_;
  size_t piece_;
};

TEST(SumViewTest, IsTheSumOfTheFileReadWhateverThePieces) {
  for (size_t size : {size_t{0}, size_t{100}, size_t{5 * 4096 + 7}, size_t{3 << 20}}) {
    const std::string data = Bytes(size, static_cast<uint32_t>(size) + 1);
    MemEnv env({{"extended.dat", data}});
    FileSum read;
    ASSERT_TRUE(SumWholeFile(env, "extended.dat", &read).ok());
    for (size_t piece : {FileView::kScanStep, size_t{64 * 1024}, size_t{1} << 30}) {
      PiecesView view(data, piece);
      FileSum viewed;
      ASSERT_TRUE(SumView(view, &viewed).ok());
      EXPECT_TRUE(viewed == read) << size << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace ql::memo
