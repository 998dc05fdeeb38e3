#include "qlmemo/description_batch.h"

#include <algorithm>

#include "qlmemo/descriptions.h"
#include "qlmemo/records.h"

namespace ql::memo {
namespace {

// Records taken by a thread at a time: enough that handing them out costs
// little, few enough that the threads end a batch together.
constexpr size_t kPartRecords = 64;
// How far ahead of its work a thread sends for a record, as the walk does.
constexpr size_t kPrefetchRecords = 16;

// What one thread did of its part: the records it built from the first
// on, and their landings.
struct Part {
  size_t built;
  LayoutEvidence layout;
};

}  // namespace

DescriptionBatch::DescriptionBatch() { pointers_.reserve(kMostRecords); }

size_t DescriptionBatch::Build(WorkerPool& pool, FileView& old_view, FileView* as_new,
                               LayoutEvidence* layout) {
  const size_t n = pointers_.size();
  // A buffer handed back by the file is grown only where it is short, and
  // then to a whole batch: growing it fills it with zeros first.
  if (records_.size() < n * extended::kSize)
    records_.resize(std::max(n, kMostRecords) * extended::kSize);
  const size_t parts = (n + kPartRecords - 1) / kPartRecords;
  const bool wants_new = layout->WantsNewReading() && as_new != nullptr;
  std::vector<Part> done(parts, Part{0, layout->Blank()});
  pool.Run(parts, [&](size_t p) {
    const size_t begin = p * kPartRecords, end = std::min(n, begin + kPartRecords);
    Part& part = done[p];
    uint8_t old_record[old_extended::kSize];
    uint8_t new_record[extended::kSize];
    for (size_t i = begin; i < end; ++i) {
      if (i + kPrefetchRecords < end) {
        const auto ahead = static_cast<uint64_t>(pointers_[i + kPrefetchRecords]);
        old_view.Prefetch(ahead * old_extended::kSize, old_extended::kSize);
        if (wants_new && layout->WithinNewReading(pointers_[i + kPrefetchRecords]))
          as_new->Prefetch(ahead * extended::kSize, extended::kSize);
      }
      const int32_t pointer = pointers_[i];
      const auto number = static_cast<uint64_t>(pointer);
      if (!old_view.Copy(number * old_extended::kSize, old_record, old_extended::kSize)
               .ok())
        return;
      if (layout->WantsNewReading() && layout->WithinNewReading(pointer) &&
          (as_new == nullptr ||
           !as_new->Copy(number * extended::kSize, new_record, extended::kSize).ok()))
        return;
      part.layout.AddLanding(pointer, old_record, new_record);
      BuildExtendedRecord(old_record, records_.data() + i * extended::kSize);
      ++part.built;
    }
  });
  size_t built = 0;
  for (size_t p = 0; p < parts; ++p) {
    layout->Add(done[p].layout);
    built += done[p].built;
    if (done[p].built < std::min(n - p * kPartRecords, kPartRecords)) break;
  }
  return built;
}

}  // namespace ql::memo
