// A pass over the user file: from the view where it holds the bytes, and
// where the view fails part way, the bytes read again and what the pass did
// with the failed part undone, so that every byte counts once.
#include "qluser/file_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/dos_error.h"

namespace ql::user {
namespace {

class StringFile final : public File {
 public:
  explicit StringFile(std::string bytes) : bytes_(std::move(bytes)) {}
  Status Read(uint64_t offset, uint8_t* buf, size_t n, size_t* got) override {
    const auto at = std::min(static_cast<size_t>(offset), bytes_.size());
    *got = bytes_.copy(reinterpret_cast<char*>(buf), n, at);
    return Status();
  }
  Status Write(uint64_t, const uint8_t*, size_t) override { return Status(); }
  Status Size(uint64_t* bytes) override {
    *bytes = bytes_.size();
    return Status();
  }
  Status Sync() override { return Status(); }
  Status Close() override { return Status(); }

 private:
  std::string bytes_;
};

// A view of the first `size` bytes that hands a scan on in pieces of 4 KiB
// and fails before the piece at `fails_at`, having handed those before it.
class PieceView final : public FileView {
 public:
  PieceView(const std::string& bytes, size_t size, uint64_t fails_at)
      : bytes_(bytes), size_(size), fails_at_(fails_at) {}
  uint64_t size() const override { return size_; }
  Status Copy(uint64_t, uint8_t*, size_t) override {
    return Status::Error(dos::kReadFault, "not used");
  }
  Status Scan(uint64_t offset, uint64_t n, ScanSink sink) override {
    for (uint64_t at = offset; at < offset + n; at += kScanStep) {
      if (at >= fails_at_) return Status::Error(dos::kReadFault, "gone");
      const uint64_t k = std::min<uint64_t>(kScanStep, offset + n - at);
      sink.take(sink.context, reinterpret_cast<const uint8_t*>(bytes_.data()) + at,
                static_cast<size_t>(k));
    }
    return Status();
  }
  bool ScansConcurrently() const override { return true; }

 private:
  const std::string& bytes_;
  size_t size_;
  uint64_t fails_at_;
};

struct Tally {
  uint64_t bytes = 0;
  uint64_t weighted = 0;  // every byte by its place
};

TEST(FileBlocks, EveryByteCountsOnceWhereverItComesFrom) {
  std::string bytes(40000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  Tally all;
  for (size_t i = 0; i < bytes.size(); ++i) {
    all.weighted += (i + 1) * static_cast<uint8_t>(bytes[i]);
  }
  all.bytes = bytes.size();
  struct Case {
    const char* name;
    size_t view_size;
    uint64_t fails_at;
  };
  const Case cases[] = {
      {"all in the view", bytes.size(), UINT64_MAX},
      {"the view fails part way", bytes.size(), 3 * FileView::kScanStep},
      {"the view fails at once", bytes.size(), 0},
      {"the file grew past the view", 20000, UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringFile file(bytes);
    PieceView view(bytes, c.view_size, c.fails_at);
    FileBlocks blocks(file, &view);
    Tally tally;
    std::string buf(16384, '\0');
    uint64_t at = 0;
    for (;;) {
      size_t got = 0;
      ASSERT_TRUE(blocks
                      .Pass(
                          at, buf.size(), reinterpret_cast<uint8_t*>(buf.data()), &tally,
                          [](Tally* t, const uint8_t* data, size_t k) {
                            // By its place in what the pass has handed on.
                            for (size_t i = 0; i < k; ++i)
                              t->weighted += (t->bytes + i + 1) * data[i];
                            t->bytes += k;
                          },
                          &got)
                      .ok());
      at += got;
      if (got < buf.size()) break;
    }
    EXPECT_EQ(tally.bytes, all.bytes);
    EXPECT_EQ(tally.weighted, all.weighted);
  }
}

}  // namespace
}  // namespace ql::user
