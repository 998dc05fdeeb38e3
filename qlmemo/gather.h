// The copy of the descriptions for a board whose "extended.dat" does not fit
// in the memory the run can count on.
//
// Read in the walk's order, the pointers of a sorted board land anywhere in
// the old file, and once the file is larger than memory each read pushes out
// pages that later ones need: the disk reads the file many times over. Here
// the old file is read once, in order, a chunk at a time, and the new records
// still reach "newext.dat" in the walk's order, by way of two rounds of
// scratch data kept in "newext.dat" itself:
//
//   1. during the walk: (pointer, new number) pairs, filed by the chunk of
//      the old file the pointer lies in; full blocks of them go to the
//      scratch file from its start, the rest stay in memory;
//   2. each chunk of the old file is read, and each of its pairs sends what
//      the new record keeps of the old one (the lines, without the bytes
//      past their lengths) on to the group of new numbers it belongs to, in
//      the last part of the file (from 251 bytes a new record on);
//   3. each group is read back, put in order, converted and written over
//      the file from its start. A group's new records end before the next
//      group's scratch begins, so nothing is overwritten before it is read.
//
// The file ends up exactly 459 bytes a new record, as a copy in walk order
// leaves it. Memory stays within a few buffers of the sizes below: it grows
// with the board only by a small buffer for each chunk of the old file and
// each group of new numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/env.h"
#include "common/record_file.h"
#include "common/status.h"

namespace ql::memo {

struct GatherSizes {
  uint64_t chunk_records;      // old records in a chunk; new numbers in a group
  size_t pairs_per_block;      // pairs written to the scratch file at once
  size_t records_per_handoff;  // records sent on to a group at once
};

// Sizes whose buffers together take at most about an eighth of `memory`,
// and no more than about 12 MiB at 10,000,000 entries.
GatherSizes GatherSizesFor(uint64_t memory);

class GatheredCopy {
 public:
  // `old_file` is "extended.dat" with `old_records` whole records;
  // `scratch` a second handle on "newext.dat", and `out` the empty
  // "newext.dat" that receives the new records from record 0. `on_read`,
  // when given, sees the old record of every new one and its number, in the old file's
  // order.
  using OnRead = std::function<void(uint32_t pointer, const uint8_t* old_record)>;
  GatheredCopy(RecordFile& old_file, uint64_t old_records, File& scratch, RecordFile& out,
               const GatherSizes& sizes, OnRead on_read = {});

  // The next new record, in walk order, is made from old record `pointer`,
  // which is below the old file's record count.
  Status Add(uint32_t pointer);
  // Writes every new record into `out`. Of a failure, `*old_file_failed`
  // says whether it was a read of the old file; otherwise it was the work
  // on "newext.dat".
  Status Finish(bool* old_file_failed);

 private:
  struct Chunk {
    std::vector<uint64_t> blocks;  // scratch offsets of its full blocks
    std::vector<uint8_t> pairs;    // the pairs not yet written
  };
  struct Group {
    uint64_t sent = 0;             // records written to its scratch
    uint64_t sent_bytes = 0;       // the bytes they took there
    uint64_t pending_records = 0;  // records not yet written,
    std::vector<uint8_t> pending;  // and their bytes
  };

  Status SendOn(Group& group, uint64_t group_no, uint64_t region);
  // Sends the old records of `count` pairs on to their groups; `offset`
  // says where the pairs were read from, for a report of damage.
  Status Distribute(uint64_t chunk_no, const uint8_t* pairs, size_t count,
                    const uint8_t* records, uint64_t region, uint64_t offset);
  Status ReadChunk(uint64_t chunk_no, std::vector<uint8_t>* records);
  Status WriteGroup(uint64_t group_no, uint64_t region, std::vector<uint8_t>* records);

  RecordFile& old_file_;
  uint64_t old_records_;
  File& scratch_;
  RecordFile& out_;
  GatherSizes sizes_;
  OnRead on_read_;
  uint64_t added_ = 0;
  uint64_t next_block_ = 0;  // where the next full block of pairs goes
  std::vector<Chunk> chunks_;
  std::vector<Group> groups_;
};

}  // namespace ql::memo
