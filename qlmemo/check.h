// The check of the board between the copy and the commit: nothing of the
// board has changed yet, and a board that must not be converted, or that
// changed while the copy read it, is left as it is.
#pragma once

#include "common/env.h"
#include "common/failure.h"
#include "common/record_file.h"
#include "qlmemo/commit.h"
#include "qlmemo/copy.h"
#include "qlmemo/screen.h"

namespace ql::memo {

// Refuses a board that has been upgraded already: one with an
// "extended.bak", or one whose "extended.dat" reads as upgraded data by
// where its pointers land, or could be either; `old_layout`, the
// operator's word that it is old, lets the last through.
Stop RefuseUpgradedBoard(Env& env, const BoardRead& read, bool old_layout);

// Opens `bases` again and walks the board once more, then reads
// "extended.dat" whole, refusing the board when any byte differs from what
// the copy read. Each directory file with pointers is kept open in `holds`
// for the commit's rewrite.
Stop CheckUnchanged(Env& env, RecordFile& bases, Screen& screen, const BoardRead& read,
                    CommitHolds* holds);

}  // namespace ql::memo
