// The walks of qluser --undo over the new user file and the old one, record
// by record: one that only finds how each record would go back, and one
// that writes the old-layout file "QLUNDO.TMP".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/checksum.h"
#include "common/env.h"
#include "common/failure.h"
#include "qluser/undo_record.h"

namespace ql::user {

// What a walk read and found.
struct UndoTally {
  uint64_t old_bytes = 0;
  uint64_t new_bytes = 0;
  uint64_t old_records = 0;  // whole 1567-byte records
  uint64_t new_records = 0;  // whole 512-byte records
  uint64_t exact = 0;        // records that go back byte for byte
  uint64_t carried = 0;      // records carried back, those added among them
  uint64_t added = 0;        // records the new board added
  uint64_t no_old_text = 0;  // users whose HashedText has no old text
  uint64_t unfit = 0;        // records that cannot be carried back
  uint64_t blank = 0;        // new records all zero
  uint64_t reads_new = 0;    // other new records that read as converted ones
  // What the walk read: every byte of the new file; of the old file, the
  // bytes the conversion reads (all that decides how a record goes back),
  // and, in the walk that writes, every byte (all that the written file
  // holds).
  Checksum new_read;
  Checksum old_decided;
  Checksum old_read;
  bool old_whole = false;  // old_read was taken

  // Whether `other` read the same bytes, as far as both looked.
  bool ReadSame(const UndoTally& other) const;

  // The new file is exactly the conversion of the old one.
  bool AllExact() const { return old_records == new_records && exact == new_records; }
  // The bytes after the old file's last whole record.
  uint64_t old_tail() const;
  // What the old-layout file takes: every new record, and the old file's
  // partial record where the two files hold as many records.
  uint64_t undone_bytes() const;
};

// A user the walk lists: how the record goes back, and the line for the
// operator, "record 5 (Alice Smith): ...".
using ListUser = std::function<void(RecordBack::How how, const std::string& line)>;

// Reads the new file `new_name` (512-byte records) and the old file
// `old_name` (1567-byte records) in step, and says of each new record how it
// would go back; `list` hears of every record that is not carried back
// whole. Changes nothing. Stops with a break, or a run-time error when a file
// cannot be read.
Stop PlanUndo(Env& env, const std::string& new_name, const std::string& old_name,
              const ListUser& list, UndoTally* tally);

// The same walk, writing every record as it goes back to a new "QLUNDO.TMP"
// with the owner and mode of `old_name`, each user with no old HashedText
// given a random one from the Env's random source and listed; then syncs it
// and its name. A record that cannot be carried back stops it, refused:
// it was found fit before, so the files changed. "QLUNDO.TMP" is left for
// the caller on every stop.
Stop WriteUndoneUsers(Env& env, const std::string& new_name, const std::string& old_name,
                      OperatorLog& log, const ListUser& list, UndoTally* tally);

// Says whether the old-layout file `undone_name` is what an undo makes of
// the new file `new_name`: as many records, each of which goes back to
// itself but for a random HashedText.
Stop ReadsAsUndone(Env& env, const std::string& new_name, const std::string& undone_name,
                   bool* undone);

// Reads both files again and stops, refused, when either no longer holds
// what `tally` says the walk read: every byte of the old file where the
// walk took them all, otherwise those the conversion reads. (An undo that
// gives back "USERS.OLD" itself keeps its other bytes as they are.)
Stop CheckUndoInputsUnchanged(Env& env, const std::string& new_name,
                              const std::string& old_name, const UndoTally& tally);

}  // namespace ql::user
