// The commit and its recovery: the commit record ("qlmemo.jnl"), the
// re-pointing of every entry at its new record, and the swap of
// "newext.dat" for "extended.dat". Once the record may be on the disk, a
// stop at any point leaves a board that the next run finishes from it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/env.h"
#include "common/failure.h"
#include "common/record_file.h"
#include "qlmemo/journal.h"
#include "qlmemo/screen.h"
#include "qlmemo/survey.h"
#include "qlmemo/walk.h"

namespace ql::memo {

// The files the commit renames, and the directory files it opens to
// re-point, held from the check before its record to the end of the
// commit: one that another program has open, or that cannot be changed, is
// found while nothing has changed yet, and a program that opens one
// meanwhile must share what the commit needs (Env::HoldForChange).
using CommitHolds = std::vector<std::unique_ptr<FileHold>>;

// Holds "extended.dat" and "newext.dat" for their renames. A file that
// cannot be held refuses the run, which has changed nothing.
Stop HoldRenamedFiles(Env& env, CommitHolds* holds);

// An "extptr.bak" there already is the backup of an earlier upgrade: the
// commit would have to replace it, and refuses before its record.
Stop RefuseKeptPointers(Env& env);

// Writes the commit record `journal`: the point of no return. Sets
// `*recorded` unless the run is certain that no record is on the disk, in
// which case the run is one that stopped before its commit.
Stop WriteCommitRecord(Env& env, const Journal& journal, bool* recorded);

// Points `entry` at `pointer` and writes it back where it was read;
// `*rewritten` tells the walk that its directory file changed.
Stop RewritePointer(Screen& screen, const EntryAt& entry, int32_t pointer,
                    bool* rewritten);

// Gives "newext.ptr" its name "extptr.bak", re-points every entry of the
// board, open in `bases`, and swaps the files; `before_swap`, where given,
// is called between the two.
Stop Commit(Env& env, RecordFile& bases, Screen& screen,
            const std::function<void()>& before_swap = {});

// What a run that finds a commit record has left to do, by how far the run
// that wrote it got.
enum class Recovery {
  kRepointAndSwap,  // stopped while re-pointing
  kSecondRename,    // stopped between the renames
  kRemoveRecord,    // stopped before the record was removed
  // The board cannot be finished as it stands (changed since, or files
  // missing): the refusal says what to do, and a rerun would refuse again.
  kCannotFinish,
};

// The recovery's checks, which change nothing: from the files beside the
// commit record `journal`, how far the earlier run got (`*left`), and where
// it stopped while re-pointing, that the board, which is opened in `bases`,
// is the one the copy read; `*counted` is then what that walk counted, for
// the mark of the upgrade. Fails as Recover does on a board that cannot be
// finished.
Stop CheckRecovery(Env& env, RecordFile& bases, Screen& screen, const Journal& journal,
                   Recovery* left, BoardSize* counted);

// Does what CheckRecovery found `left` of an upgrade to do, and says so.
// A board that is not the one the copy read (used while the upgrade was
// stopped) was refused by CheckRecovery before anything more was
// re-pointed: its entries would be pointed at their neighbours'
// descriptions.
Stop CompleteRecovery(Env& env, RecordFile& bases, Screen& screen, Recovery left);

}  // namespace ql::memo
