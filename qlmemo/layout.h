// Telling descriptions that have been upgraded already from old ones.
//
// "extended.dat" carries no version mark (the mark of the upgrade,
// qlmemo.upg, is looked for first; this is the rule for a board without
// it), and its size alone cannot tell: four nine-line records take exactly
// the room of nine four-line ones, so a file of 1,836·k bytes is whole in
// both layouts. Both are made of the same 51-byte lines. What tells them
// apart is where the entries' pointers land, read both ways.
//
// Operators leave blank lines at the start of a description and inside it,
// so a landing that does not run on from its first line is no proof of the
// wrong layout. What the upgrade leaves is sharper: every record it makes
// has its last five lines empty. Read as nine-line records, an upgraded
// file shows that in every converted description; an old file almost
// never, since a nine-line window over it holds the start of the next old
// record or two, and so text past its fourth line, mostly after a gap. Read
// as four-line records, an upgraded file puts two pointers in nine on the
// empty lines alone. Each described entry adds to one side or neither:
//
//   nine-line signs  a nine-line landing with text in its first four lines
//                    and none in the last five; a four-line landing with no
//                    text inside the whole nine-line records (counted at
//                    most as often as the first kind: alone it is only an
//                    empty description); a size whole in nine-line records
//                    and not in four-line ones, as two;
//   four-line signs  a pointer past the last whole nine-line record; a
//                    nine-line landing with text past its fourth line and a
//                    gap, or a length above 50; a size whole in four-line
//                    records and not in nine-line ones, as two.
//
// A partial record at the end is a torn write, in either layout, and counts
// for neither side: an upgraded file torn in an upload, or an entry whose
// record never reached the file, is still upgraded. The file is
//
//   upgraded  when its nine-line signs are at least twice its four-line
//             ones, and four more;
//   old       when its four-line signs are at least half as many again as
//             its nine-line ones, and three more; or when it holds no whole
//             nine-line record, or no pointer lands on any text (converting
//             such data again gives the same bytes);
//   unclear   otherwise. The run then refuses and says which way the
//             evidence leans; --old-layout tells it the data is old, and
//             is refused itself where the evidence leans to upgraded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/record_file.h"

namespace ql::memo {

// How one record reads: no text at all; text from its first line on, with
// no empty line between two that hold text; or neither.
enum class Landing { kBlank, kFit, kMisfit };

// Reads the four-line record at `old_record`.
Landing OldLanding(const uint8_t* old_record);
// Reads the nine-line record at `record`; a length byte above 50, which no
// board writes there, is a misfit.
Landing NewLanding(const uint8_t* record);

enum class DescriptionLayout { kOld, kUpgraded, kUnclear };

class LayoutEvidence {
 public:
  // For an "extended.dat" of `bytes` bytes.
  explicit LayoutEvidence(uint64_t bytes);
  // Evidence of the same file with no landing yet, to gather in parts.
  LayoutEvidence Blank() const { return LayoutEvidence(bytes_); }

  // Whether there is a nine-line reading at all: a whole nine-line record.
  bool WantsNewReading() const { return new_records_ > 0; }
  // Whether `pointer` names a whole nine-line record.
  bool WithinNewReading(int32_t pointer) const {
    return pointer >= 0 && static_cast<uint64_t>(pointer) < new_records_;
  }

  // Each described entry: its old record as the copy read it, and, while
  // WantsNewReading(), the nine-line record at the same number or
  // AddOutside() when WithinNewReading() is false.
  void AddOld(int32_t pointer, const uint8_t* old_record);
  void AddNew(const uint8_t* record, uint64_t times = 1);
  void AddOutside() { ++outside_; }
  // All three in one: where `pointer` lands, its four-line record
  // `old_record` and, where WantsNewReading() and WithinNewReading(pointer),
  // its nine-line record `new_record` (else unread, and may be null).
  void AddLanding(int32_t pointer, const uint8_t* old_record, const uint8_t* new_record);
  // Adds the counts of `part`, evidence of other landings in the same file.
  void Add(const LayoutEvidence& part);

  DescriptionLayout Decide() const;
  // Where the evidence leans, decided or not: kUnclear when it is even.
  DescriptionLayout Leaning() const;
  // The signs on both sides, for the operator's line: "12 signs of
  // nine-line records (...) against 3 of four-line ones (...)".
  std::string Why() const;

  uint64_t new_records() const { return new_records_; }
  uint64_t outside() const { return outside_; }

  // The counts, for the operator's line.
  uint64_t fits_as_new() const { return new_[Index(Landing::kFit)]; }
  uint64_t fits_as_old() const { return old_[Index(Landing::kFit)]; }
  uint64_t misfits_as_new() const { return new_[Index(Landing::kMisfit)]; }
  uint64_t misfits_as_old() const { return old_[Index(Landing::kMisfit)]; }

 private:
  static int Index(Landing landing) { return static_cast<int>(landing); }
  uint64_t NewSigns() const;
  uint64_t OldSigns() const;
  bool SizeSaysNew() const { return whole_in_new_ && !whole_in_old_; }
  bool SizeSaysOld() const { return whole_in_old_ && !whole_in_new_; }

  uint64_t bytes_;
  uint64_t new_records_;
  bool whole_in_new_;
  bool whole_in_old_;
  uint64_t old_[3] = {};
  uint64_t new_[3] = {};
  uint64_t outside_ = 0;    // pointers past the last whole nine-line record
  uint64_t converted_ = 0;  // nine-line landings as the upgrade leaves them
  uint64_t hollow_ = 0;     // blank four-line landings within the nine-line records
  uint64_t scattered_ = 0;  // nine-line misfits with text past the fourth line
};

// The one weighing of where a pointer lands, fed by the copy in a run and
// by the survey in a check. Adds where `pointer` lands to `layout`: `old_record`, the
// four-line record it names, and the nine-line record of that number, read from `as_new`
// ("extended.dat" open with nine-line records) while the layout wants it.
Stop WeighLanding(const uint8_t* old_record, RecordFile& as_new, int32_t pointer,
                  LayoutEvidence* layout);

// The nine-line half of the weighing for a copy gathered in the file's own
// order, the file bigger than memory: each pointer is counted as the walk
// meets it (the four-line half is weighed as the gathering reads the old
// records), and the nine-line records pointed at are read once the walk is
// done, in ascending order, once each however many entries share one. The
// counts take four bytes a nine-line record of the file, a hundredth of
// its size.
class OrderedNewReading {
 public:
  // As WeighLanding does with `pointer` for the nine-line reading.
  void Note(int32_t pointer, LayoutEvidence* layout);
  // Reads the records counted from `as_new` ("extended.dat" open with
  // nine-line records) and adds their landings to `layout`.
  Status Weigh(RecordFile& as_new, LayoutEvidence* layout);

 private:
  std::vector<uint32_t> counts_;  // of each nine-line record, the pointers at it
};

}  // namespace ql::memo
