// New records built on several threads: the same bytes and the same
// evidence of the layout as one thread reading record after record, and,
// where a view fails, exactly the records before the first that needed it.
#include "qlmemo/description_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/dos_error.h"
#include "qlmemo/descriptions.h"
#include "qlmemo/records.h"
#include "tests/qlmemo/board.h"

namespace ql::memo {
namespace {

using namespace ::ql::memo::testing;

// The bytes of a file as a view shows them, failing from `fails_from` on,
// as a view of a file shortened under it does.
class StringView final : public FileView {
 public:
  StringView(const std::string& bytes, uint64_t fails_from)
      : bytes_(bytes), fails_from_(fails_from) {}
  uint64_t size() const override { return bytes_.size(); }
  Status Copy(uint64_t offset, uint8_t* buf, size_t n) override {
    if (offset + n > fails_from_) return Status::Error(dos::kReadFault, "gone");
    bytes_.copy(reinterpret_cast<char*>(buf), n, static_cast<size_t>(offset));
    return Status();
  }
  Status Scan(uint64_t, uint64_t, ScanSink) override {
    return Status::Error(dos::kReadFault, "not used");
  }
  bool ScansConcurrently() const override { return true; }

 private:
  const std::string& bytes_;
  uint64_t fails_from_;
};

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// 1,800 old records, a whole number of nine-line ones too, so that every
// landing is also read as a nine-line record; some empty, some with gaps.
std::string OldFile() {
  std::mt19937 random(7);
  std::string file;
  for (int i = 0; i < 1800; ++i) {
    std::vector<std::string> lines;
    const int used = static_cast<int>(random() % 5);
    for (int l = 0; l < used; ++l) {
      lines.push_back(random() % 9 == 0 ? Line("") : Line("line " + std::to_string(i)));
    }
    file += OldRecord(lines);
  }
  return file;
}

struct Case {
  const char* name;
  size_t pointers;
  uint64_t old_fails_from;  // byte offsets
  uint64_t new_fails_from;
  size_t built;  // expected
};

TEST(DescriptionBatch, BuildsAsOneThreadReadingInTurn) {
  const std::string file = OldFile();
  const uint64_t records = file.size() / old_extended::kSize;
  ASSERT_EQ(file.size() % extended::kSize, 0u);
  std::mt19937 random(11);
  std::vector<int32_t> pointers;
  for (size_t i = 0; i < DescriptionBatch::kMostRecords; ++i) {
    pointers.push_back(static_cast<int32_t>(random() % records));
  }
  // The first pointers whose old record, and whose nine-line record, lie
  // past a place in the file; a pointer past the last whole nine-line
  // record reads none.
  const LayoutEvidence layout_of_file(file.size());
  const uint64_t cut = file.size() / 2;
  auto first_past = [&](size_t size) {
    for (size_t i = 0;; ++i) {
      if (size == extended::kSize && !layout_of_file.WithinNewReading(pointers[i]))
        continue;
      if (static_cast<uint64_t>(pointers[i]) * size + size > cut) return i;
    }
  };
  const Case cases[] = {
      {"a full batch", DescriptionBatch::kMostRecords, kNever, kNever,
       DescriptionBatch::kMostRecords},
      {"a part of a part", 100, kNever, kNever, 100},
      {"one", 1, kNever, kNever, 1},
      {"the old view failing", DescriptionBatch::kMostRecords, cut, kNever,
       first_past(old_extended::kSize)},
      {"the nine-line view failing", DescriptionBatch::kMostRecords, kNever, cut,
       first_past(extended::kSize)},
      {"both failing at once", DescriptionBatch::kMostRecords, cut, cut,
       std::min(first_past(old_extended::kSize), first_past(extended::kSize))},
  };
  for (unsigned threads : {1u, 4u}) {
    WorkerPool pool(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      DescriptionBatch batch;
      for (size_t i = 0; i < c.pointers; ++i) batch.Add(pointers[i]);
      StringView old_view(file, c.old_fails_from), new_view(file, c.new_fails_from);
      LayoutEvidence layout(file.size());
      ASSERT_EQ(batch.Build(pool, old_view, &new_view, &layout), c.built);

      LayoutEvidence expected(file.size());
      std::string expected_records, built(reinterpret_cast<const char*>(batch.records()),
                                          c.built * extended::kSize);
      for (size_t i = 0; i < c.built; ++i) {
        const auto at = static_cast<size_t>(pointers[i]);
        const uint8_t* old_record = Bytes(file) + at * old_extended::kSize;
        const uint8_t* new_record = expected.WithinNewReading(pointers[i])
                                        ? Bytes(file) + at * extended::kSize
                                        : nullptr;
        expected.AddLanding(pointers[i], old_record, new_record);
        uint8_t record[extended::kSize];
        BuildExtendedRecord(old_record, record);
        expected_records.append(reinterpret_cast<const char*>(record), sizeof record);
      }
      EXPECT_EQ(built, expected_records);
      EXPECT_EQ(layout.Why(), expected.Why());
      EXPECT_EQ(layout.fits_as_old(), expected.fits_as_old());
      EXPECT_EQ(layout.misfits_as_old(), expected.misfits_as_old());
      EXPECT_EQ(layout.fits_as_new(), expected.fits_as_new());
      EXPECT_EQ(layout.misfits_as_new(), expected.misfits_as_new());
    }
  }
}

}  // namespace
}  // namespace ql::memo
