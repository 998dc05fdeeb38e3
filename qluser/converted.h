// Telling a user file that has been converted already from one that has not.
//
// The file carries no version mark, and its size alone cannot tell: 1567
// converted records take exactly the room of 512 old ones. So the whole file
// is read both ways, and each reading is asked for what only its own layout
// shows:
//
//   as 512-byte converted records: the bytes the conversion never writes are
//     zero, every text's length byte is within its field, and no date is
//     zero (no date text converts to 0);
//   as 1567-byte old records: a date text the board writes, eight characters
//     "MM/DD/YY".
//
// A converted file passes the first in every record it was given, and the
// second almost never: its bytes would have to spell a date just where an
// old record keeps one. An old file passes the second in every record that
// holds a date, and the first in few of its 512-byte records: those that
// hold its texts have text where the never-written bytes would be, and
// those wholly inside the long run of old bytes that nothing reads (453 to
// 1537) are all zero, which no converted record is, or noise. Records all
// zero count for neither reading.
#pragma once

#include <cstdint>

#include "common/record_file.h"
#include "common/status.h"

namespace ql::user {

// What the two readings of the whole file found.
struct UserLayoutEvidence {
  uint64_t bytes = 0;
  uint64_t new_records = 0;  // whole 512-byte records
  uint64_t blank = 0;        // of them, those all zero: no evidence
  uint64_t reads_new = 0;    // of the others, those that read as converted
  uint64_t old_records = 0;  // whole 1567-byte records
  uint64_t reads_old = 0;    // of them, those that hold a date text
};

enum class UserLayout {
  kOld,        // convert it
  kConverted,  // converted already: refuse
  kUnclear,    // both readings fit: refuse, and say how to go on
};

// Whether one 512-byte record reads as one the conversion writes.
bool ReadsAsConverted(const uint8_t* record);
// Whether one 1567-byte record holds a date text as the board writes it.
bool ReadsAsOld(const uint8_t* record);

// Reads `file`, open with 512-byte records, whole and both ways where its
// size leaves a doubt: a file that is not a whole number of 512-byte records
// is never converted data, and is not read.
Status ReadUserLayoutEvidence(Env& env, RecordFile& file, UserLayoutEvidence* evidence);

// The rule: converted data reads as converted in at least four of every
// five records that are not all zero, old data holds dates in more than half
// of its records. Converted
// when only the first holds (or the file holds no whole old record at all),
// old when the first does not, unclear when both do.
UserLayout DecideUserLayout(const UserLayoutEvidence& evidence);

}  // namespace ql::user
