#include "qlmemo/layout.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>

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

// Lines 1 to 4 of a record are the ones an old record fills.
constexpr size_t kOldPart = old_extended::kLines;

// Text in the first four lines of a nine-line record and none after: a
// record as the upgrade makes it.
bool AsTheUpgradeLeavesIt(const uint8_t* record) {
  bool head = false;
  for (size_t line = 0; line < extended::kLines; ++line) {
    if (record[line * desc_line::kSize] == 0) continue;
    if (line >= kOldPart) return false;
    head = true;
  }
  return head;
}

// What each verdict needs: upgraded, at least twice the four-line signs and
// four more; old, half as many again as the nine-line signs and three more.
// The old side's bar is lower, since a nine-line reading of an old file
// shows the upgrade's empty lines only where empty descriptions meet, and
// an upgraded file shows them in every converted description. Three more,
// not two: a torn upgraded board of two descriptions can show two
// four-line signs and none of nine lines (a pointer at the torn record, a
// long upload with a gap).
constexpr uint64_t kUpgradedMargin = 4;
constexpr uint64_t kOldMargin = 3;
// A size whole in one layout and not the other: short of a tear just at a
// line's end, only a file in that layout has it. It weighs as two landings,
// so that a board of two descriptions can be told by it.
constexpr uint64_t kSizeSigns = 2;
// A couple of signs either way is what a handful of descriptions shows by
// chance: the evidence leans only past that.
constexpr uint64_t kLeanMargin = 2;

std::string Counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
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
  uint8_t record[extended::kSize];
  if (layout->WantsNewReading() && layout->WithinNewReading(pointer)) {
    QL_TRY(FailurePlace(place::kReadOld)(as_new.Seek(static_cast<uint64_t>(pointer))));
    QL_TRY(FailurePlace(place::kReadOld)(as_new.Read(record)));
  }
  layout->AddLanding(pointer, old_record, record);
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
    : bytes_(bytes),
      new_records_(bytes / extended::kSize),
      whole_in_new_(bytes > 0 && bytes % extended::kSize == 0),
      whole_in_old_(bytes > 0 && bytes % old_extended::kSize == 0) {}

void LayoutEvidence::AddOld(int32_t pointer, const uint8_t* old_record) {
  const Landing landing = OldLanding(old_record);
  ++old_[Index(landing)];
  // Blank lines of a nine-line record: past its whole records they could
  // be a torn tail's.
  if (landing == Landing::kBlank && pointer >= 0 &&
      (static_cast<uint64_t>(pointer) + 1) * old_extended::kSize <=
          new_records_ * extended::kSize) {
    ++hollow_;
  }
}

void LayoutEvidence::AddLanding(int32_t pointer, const uint8_t* old_record,
                                const uint8_t* new_record) {
  AddOld(pointer, old_record);
  if (!WantsNewReading()) return;
  if (!WithinNewReading(pointer)) {
    AddOutside();
    return;
  }
  AddNew(new_record);
}

void LayoutEvidence::Add(const LayoutEvidence& part) {
  for (size_t i = 0; i < std::size(old_); ++i) {
    old_[i] += part.old_[i];
    new_[i] += part.new_[i];
  }
  outside_ += part.outside_;
  converted_ += part.converted_;
  hollow_ += part.hollow_;
  scattered_ += part.scattered_;
}

void LayoutEvidence::AddNew(const uint8_t* record, uint64_t times) {
  const Landing landing = NewLanding(record);
  new_[Index(landing)] += times;
  if (AsTheUpgradeLeavesIt(record)) {
    converted_ += times;
  } else if (landing == Landing::kMisfit) {
    scattered_ += times;
  }
}

uint64_t LayoutEvidence::NewSigns() const {
  return converted_ + std::min(hollow_, converted_) + (SizeSaysNew() ? kSizeSigns : 0);
}

uint64_t LayoutEvidence::OldSigns() const {
  return outside_ + scattered_ + (SizeSaysOld() ? kSizeSigns : 0);
}

DescriptionLayout LayoutEvidence::Decide() const {
  // No nine-line record to read: nothing there is an upgraded description.
  if (new_records_ == 0) return DescriptionLayout::kOld;
  if (fits_as_new() + misfits_as_new() + fits_as_old() + misfits_as_old() == 0)
    return DescriptionLayout::kOld;
  const uint64_t new_signs = NewSigns(), old_signs = OldSigns();
  if (new_signs >= 2 * old_signs + kUpgradedMargin) return DescriptionLayout::kUpgraded;
  if (2 * old_signs >= 3 * new_signs + 2 * kOldMargin) return DescriptionLayout::kOld;
  return DescriptionLayout::kUnclear;
}

DescriptionLayout LayoutEvidence::Leaning() const {
  const DescriptionLayout decided = Decide();
  if (decided != DescriptionLayout::kUnclear) return decided;
  const uint64_t new_signs = NewSigns(), old_signs = OldSigns();
  if (new_signs > old_signs + kLeanMargin) return DescriptionLayout::kUpgraded;
  if (old_signs > new_signs + kLeanMargin) return DescriptionLayout::kOld;
  return DescriptionLayout::kUnclear;
}

std::string LayoutEvidence::Why() const {
  std::string why = Counted(NewSigns(), "sign", "signs") + " of nine-line records (" +
                    Counted(converted_, "landing", "landings") +
                    " with the last five lines empty, as the upgrade leaves them, " +
                    std::to_string(std::min(hollow_, converted_)) +
                    " on four-line records with no text";
  if (SizeSaysNew()) why += ", a size whole in nine-line records only";
  why += ") against " + std::to_string(OldSigns()) + " of four-line ones (" +
         Counted(outside_, "pointer", "pointers") +
         " past the last whole nine-line record, " +
         Counted(scattered_, "landing", "landings") +
         " on nine-line records with text out of place past their fourth line";
  if (SizeSaysOld()) why += ", a size whole in four-line records only";
  return why + ")";
}

}  // namespace ql::memo
