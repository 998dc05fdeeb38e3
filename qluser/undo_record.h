// One user record from the new layout back to the old, for qluser --undo.
//
// A record that is still exactly what the conversion made of old record i
// goes back as that old record, byte for byte. One that the new board
// changed goes back as old record i with every field the conversion carries
// written back from the new record; the bytes the conversion never reads
// stay as old record i has them. A record the new board added starts from
// zero. A field keeps its old bytes where they convert to the new value as
// they stand (a date text such as "1/5/95", a text whose length byte runs
// past its field).
//
// The new record keeps only the checksum of HashedText. The old text goes
// back where its checksum is unchanged; otherwise there is no old text to
// give back, and the caller decides.
#pragma once

#include <string>
#include <string_view>

#include "qluser/records.h"

namespace ql::user {

struct RecordBack {
  enum class How {
    kExact,      // old record i, byte for byte
    kCarried,    // old record i, or zero, with the new values written back
    kNoOldText,  // carried back but for HashedText, which has no old text
    kUnfit,      // a value that its old field cannot hold: not carried back
  };
  How how = How::kExact;
  std::string why;  // for kNoOldText and kUnfit: what, for the operator
};

// Makes `*back` of `now`, new record i, and `old`, old record i or null
// for a record the new board added. For kNoOldText, `*back` still holds the
// old HashedText (or none), which the caller must replace (PutHashedText)
// before the record is kept; for kUnfit, `*back` is not to be kept.
RecordBack UndoUserRecord(const OldUserRecord* old, const UserRecord& now,
                          OldUserRecord* back);

// Stores `text` as the HashedText of `back`, filling the whole field.
void PutHashedText(OldUserRecord* back, std::string_view text);

}  // namespace ql::user
