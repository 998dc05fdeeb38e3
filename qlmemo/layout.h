// Telling descriptions that have been upgraded already from old ones.
//
// "extended.dat" carries no version mark, and its size alone cannot tell:
// four nine-line records take exactly the room of nine four-line ones, so a
// file of 1,836·k bytes is whole in both layouts. Both are made of the same
// 51-byte lines. What tells them apart is where the entries' pointers land:
// each entry's description begins on its record's first line and runs on
// without a gap, so a pointer read in the file's own layout lands on
// records that read that way, and read in the other layout it mostly does
// not. An upgraded file read as four-line records puts five pointers in
// nine on the five lines the upgrade leaves empty (or on the empty lines
// and then the next description), and an old file read as nine-line
// records puts most pointers past the end of the file, or a description's
// first line in the middle of a record, or two descriptions in one record.
//
// Every described entry is asked both ways, and the file is:
//
//   upgraded  when every pointer lies within the file as nine-line records,
//             fewer than one landing in five there is a misfit, and one in
//             five or more is as four-line records;
//   old       when the file is not a whole number of nine-line records (no
//             upgraded file is), or a pointer lies past its end that way,
//             or four-line records fit and nine-line ones do not, or no
//             pointer lands on any text at all (converting such data again
//             gives the same bytes);
//   unclear   otherwise: both readings fit, or neither does. A board with a
//             handful of descriptions can do that; the run then refuses and
//             says why, and --old-layout tells it the data is old.
#pragma once

#include <cstdint>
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

  // Whether the reading as nine-line records can still change the verdict:
  // the file is whole in them and no pointer has yet landed past its end.
  bool WantsNewReading() const { return whole_in_new_ && outside_ == 0; }
  // Whether `pointer` names a whole nine-line record.
  bool WithinNewReading(int32_t pointer) const {
    return pointer >= 0 && static_cast<uint64_t>(pointer) < new_records_;
  }

  // Each described entry: its old record as the copy read it, and, while
  // WantsNewReading(), the nine-line record at the same number or
  // AddOutside() when WithinNewReading() is false.
  void AddOld(const uint8_t* old_record) { ++old_[Index(OldLanding(old_record))]; }
  void AddNew(const uint8_t* record, uint64_t times = 1) {
    new_[Index(NewLanding(record))] += times;
  }
  void AddOutside() { ++outside_; }

  DescriptionLayout Decide() const;

  uint64_t new_records() const { return new_records_; }

  // The counts, for the operator's line.
  uint64_t fits_as_new() const { return new_[Index(Landing::kFit)]; }
  uint64_t fits_as_old() const { return old_[Index(Landing::kFit)]; }
  uint64_t misfits_as_new() const { return new_[Index(Landing::kMisfit)]; }
  uint64_t misfits_as_old() const { return old_[Index(Landing::kMisfit)]; }

 private:
  static int Index(Landing landing) { return static_cast<int>(landing); }

  uint64_t new_records_;
  bool whole_in_new_;
  uint64_t outside_ = 0;
  uint64_t old_[3] = {};
  uint64_t new_[3] = {};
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
