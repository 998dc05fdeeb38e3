#include "qlmemo/layout.h"

#include <cstddef>

#include "qlmemo/places.h"
#include "qlmemo/records.h"

namespace ql::memo {
namespace {

Landing LandingOf(const uint8_t* record, size_t lines, bool capped) {
  bool any_text = false, gap = false, misfit = false;
  for (size_t line = 0; line < lines; ++line) {
    uint8_t length = record[line * desc_line::kSize];
    if (capped && length > desc_line::kCapacity) misfit = true;
    if (length == 0) {
      gap = true;
    } else {
      if (gap) misfit = true;  // the first line empty, or a gap before this one
      any_text = true;
    }
  }
  if (!any_text) return Landing::kBlank;
  return misfit ? Landing::kMisfit : Landing::kFit;
}

constexpr uint64_t kFewest = 8;

// Fewer than one landing in five a misfit.
bool Fits(uint64_t fits, uint64_t misfits) {
  return fits > 0 && misfits * 5 < fits + misfits;
}

}  // namespace

Landing OldLanding(const uint8_t* old_record) {
  return LandingOf(old_record, old_extended::kLines, /*capped=*/false);
}

Landing NewLanding(const uint8_t* record) {
  return LandingOf(record, extended::kLines, /*capped=*/true);
}

Stop WeighLanding(const uint8_t* old_record, RecordFile& as_new, int32_t pointer,
                  LayoutEvidence* layout) {
  layout->AddOld(old_record);
  if (!layout->WantsNewReading()) return {};
  if (!layout->WithinNewReading(pointer)) {
    layout->AddOutside();
    return {};
  }
  uint8_t record[extended::kSize];
  QL_TRY(FailurePlace(place::kReadOld)(as_new.Seek(static_cast<uint64_t>(pointer))));
  QL_TRY(FailurePlace(place::kReadOld)(as_new.Read(record)));
  layout->AddNew(record);
  return {};
}

void OrderedNewReading::Note(int32_t pointer, LayoutEvidence* layout) {
  if (!layout->WantsNewReading()) return;
  if (!layout->WithinNewReading(pointer)) {
    layout->AddOutside();
    return;
  }
  if (counts_.empty()) counts_.resize(static_cast<size_t>(layout->new_records()));
  ++counts_[static_cast<size_t>(pointer)];
}

Status OrderedNewReading::Weigh(RecordFile& as_new, LayoutEvidence* layout) {
  // A pointer past the end has decided it: nothing more is read.
  if (!layout->WantsNewReading()) return Status();
  uint8_t record[extended::kSize];
  for (size_t at = 0; at < counts_.size(); ++at) {
    if (counts_[at] == 0) continue;
    QL_TRY(as_new.Seek(at));
    QL_TRY(as_new.Read(record));
    layout->AddNew(record, counts_[at]);
  }
  return Status();
}

LayoutEvidence::LayoutEvidence(uint64_t bytes)
    : new_records_(bytes / extended::kSize),
      whole_in_new_(bytes > 0 && bytes % extended::kSize == 0) {}

DescriptionLayout LayoutEvidence::Decide() const {
  if (!whole_in_new_ || outside_ > 0) return DescriptionLayout::kOld;
  const uint64_t new_fits = fits_as_new(), new_misfits = misfits_as_new();
  const uint64_t old_fits = fits_as_old(), old_misfits = misfits_as_old();
  if (new_fits + new_misfits + old_fits + old_misfits == 0)
    return DescriptionLayout::kOld;
  // A handful of landings could read either way by chance.
  if (new_fits + new_misfits < kFewest || old_fits + old_misfits < kFewest) {
    return DescriptionLayout::kUnclear;
  }
  const bool as_new = Fits(new_fits, new_misfits);
  const bool as_old = Fits(old_fits, old_misfits);
  if (as_new && !as_old) return DescriptionLayout::kUpgraded;
  if (as_old && !as_new) return DescriptionLayout::kOld;
  return DescriptionLayout::kUnclear;
}

}  // namespace ql::memo
