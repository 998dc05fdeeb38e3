// Telling a user file that has been converted already from one that has not.
//
// The file carries no version mark, and its size alone cannot tell: 1567
// converted records take exactly the room of 512 old ones, and a new board
// that stopped while it wrote a record leaves a partial one at the end as
// an old file may. So the whole file is read both ways, a partial record at
// the end counting for neither, and each reading is asked for what only its
// own layout shows:
//
//   as 512-byte converted records: every text's length byte within its
//     field, and a date as the conversion writes it: one second past a
//     midnight of 1900 to 1999 (not 1 January 1970, which is 1, a count
//     many old fields hold). That is the conversion's mark. A record has it
//     whatever else the new board wrote there since: the bytes the
//     conversion leaves zero, one or two of its dates (a date of its own
//     clock, or zero), any other field. Only a record all of whose dates
//     the new board rewrote has it no longer, as a user that board added
//     never had it;
//   as 1567-byte old records: a date text the board writes, eight
//     characters "MM/DD/YY".
//
// A converted file bears the mark in every record it was given, and a
// date text where an old record keeps one almost never. An old file holds
// dates in every record that has any, and almost never bears the mark in a
// 512-byte record: its texts land where the lengths are, or its 32-bit
// values are counters, text or noise, not midnights of the old century.
// Records all zero count for neither reading.
#pragma once

#include <cstdint>
#include <string>

#include "common/status.h"
#include "qluser/file_blocks.h"

namespace ql::user {

// What the two readings of the whole file found.
struct UserLayoutEvidence {
  uint64_t bytes = 0;
  uint64_t new_records = 0;  // whole 512-byte records
  uint64_t blank = 0;        // of them, those all zero: no evidence
  uint64_t reads_new = 0;    // of the others, those that bear the conversion's mark
  uint64_t foreign = 0;      // of the others, those with a text longer than its field
  uint64_t old_records = 0;  // whole 1567-byte records
  uint64_t old_blank = 0;    // of them, those all zero: no evidence
  uint64_t reads_old = 0;    // of the others, those that hold a date text
};

enum class UserLayout {
  kOld,             // convert it
  kConverted,       // converted already: refuse
  kLeansConverted,  // too few marks to be sure, too many for old data: refuse,
                    // with --old-layout too
  kUnclear,         // both readings fit, or neither tells: refuse, and say how
                    // to go on
};

// Whether one 512-byte record reads exactly as one the conversion writes:
// the bytes it never writes are zero, every text's length byte is within
// its field, and no date is zero (no date text converts to 0).
bool ReadsAsConverted(const uint8_t* record);
// Whether one 512-byte record bears the conversion's mark: every text's
// length byte within its field, and one of its dates one the conversion
// writes.
bool BearsConversionMark(const uint8_t* record);
// Whether one 1567-byte record holds a date text as the board writes it.
bool ReadsAsOld(const uint8_t* record);

// Reads the user file whole, once, and weighs it both ways: `file` reads
// it, and it holds `bytes` bytes.
Status ReadUserLayoutEvidence(FileBlocks& file, uint64_t bytes,
                              UserLayoutEvidence* evidence);

// The rule, over the records that are not all zero: the converted reading
// holds when more than half bear the conversion's mark, and leans that way
// when one in twenty does, or any does and no record has a text longer
// than its field; the old reading holds when more than half hold a date
// text. Unclear when the old reading holds and the converted one
// leans at least; else converted, or leaning to converted; else old when
// the old reading holds. A file with neither dates nor marks is unclear
// when no record that is not all zero has a text longer than its field (an
// old file of more than a few users has many); old otherwise, all zero
// included: converting zeros again loses nothing.
UserLayout DecideUserLayout(const UserLayoutEvidence& evidence);

// The counts the rule weighed, for the operator: "N of M 512-byte records
// bear the mark of the conversion, K of J 1567-byte records hold a date
// text".
std::string DescribeUserLayoutEvidence(const UserLayoutEvidence& evidence);

}  // namespace ql::user
