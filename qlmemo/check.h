// The refusals of a run, each made before anything of the board has
// changed: a board that must not be converted, or that changed while the
// copy read it, is left as it is. A check meets each of them through its
// gate, as the run does.
#pragma once

#include <memory>

#include "common/board_check.h"
#include "common/env.h"
#include "common/failure.h"
#include "common/record_file.h"
#include "qlmemo/commit.h"
#include "qlmemo/copy.h"
#include "qlmemo/screen.h"

namespace ql::memo {

// Takes the DATA directory's lock for a run, or for the check of `gate`,
// which makes no file, not even the lock's.
Stop LockBoard(Env& env, const Gate& gate, std::unique_ptr<DirectoryLock>* lock);

// Refuses a folder whose names do not make it the DATA directory of one
// board: two files of one name in different letter cases, or one that is
// not a plain file.
Stop RefuseNotDataDirectory(Env& env, Screen& screen, const Gate& gate);

// Refuses an empty "fbases.dat", open in `bases`, beside an "extended.dat"
// of `old_bytes` that is not empty: no board to convert.
Stop RefuseEmptyBases(RecordFile& bases, uint64_t old_bytes, Screen& screen);

// Refuses `entry` when its pointer names no record of an "extended.dat" of
// `old_records` whole records: a run-time error, as the read of it would be.
Stop RefuseBadPointer(const EntryAt& entry, uint64_t old_records);

// Refuses the board because `what`, a file of it, changed while the copy
// read it.
Stop Changed(const std::string& what);

// Refuses a board that has been upgraded already: one with an
// "extended.bak", or one whose "extended.dat" reads as upgraded data by
// where its pointers land, or could be either; `old_layout`, the
// operator's word that it is old, lets the last through unless the
// evidence leans to upgraded data.
Stop RefuseUpgradedBoard(Env& env, const BoardRead& read, bool old_layout);

// Opens `bases` again and walks the bases once more, reading each
// directory file whole, then reads "extended.dat" whole on the threads of
// `pool`, refusing the board when any byte differs from what the copy read.
// Each directory file with pointers is kept open in `holds` for the
// commit's rewrite.
Stop CheckUnchanged(Env& env, RecordFile& bases, Screen& screen, const BoardRead& read,
                    WorkerPool& pool, CommitHolds* holds);

}  // namespace ql::memo
