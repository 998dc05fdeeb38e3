// The commit record of an upgrade, "qlmemo.jnl".
//
// It is written and synced after "newext.dat" is complete and on the disk,
// and before the first directory entry is re-pointed; it is removed once
// both renames are done. While it exists the new records are all in
// "newext.dat" (or, after the first rename, in the new "extended.dat"), and
// every entry's new pointer follows from the walk order alone, so a run that
// finds it does the re-pointing and the renames again and gets the same
// bytes, provided the board is still the one the copy read: the record
// holds a checksum of the walk (every base's record and every entry, the
// description pointers left out, since the re-pointing changes them) for
// the run that finishes to compare with. A torn record (a power cut while
// it was written) proves that no entry was touched yet. It also holds the
// checksums of the old and the new description files, so that a rerun
// finds either changed before it re-points anything more.
#pragma once

#include <cstdint>

#include "common/env.h"
#include "common/status.h"

namespace ql::memo {

inline constexpr const char* kJournalName = "qlmemo.jnl";

struct Journal {
  uint32_t new_records = 0;  // records in the new extended-description file
  uint64_t board = 0;        // the walk's checksum, pointers left out
  // The checksums of the old "extended.dat" as the copy read it and of
  // "newext.dat" as it wrote it; a record of an earlier version has none.
  bool has_files = false;
  uint64_t old_file = 0;
  uint64_t new_file = 0;
  // The old file's sum taken in blocks (SumWholeFileInBlocks), as this
  // version takes it; a record of an earlier version holds SumWholeFile's.
  bool old_in_blocks = true;
};

// Writes the record and makes it durable, its name included.
Status WriteJournal(Env& env, const Journal& journal);
enum class JournalState { kNone, kTorn, kValid };
Status ReadJournal(Env& env, Journal* journal, JournalState* state);

}  // namespace ql::memo
