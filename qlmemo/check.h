// The check of the board between the copy and the commit: nothing of the
// board has changed yet, and a board that must not be converted, or that
// changed while the copy read it, is left as it is.
#pragma once

#include "common/env.h"
#include "common/failure.h"
#include "common/record_file.h"
#include "qlmemo/copy.h"
#include "qlmemo/screen.h"

namespace ql::memo {

// Refuses a board that has been upgraded already: one with an
// "extended.bak", or one whose "extended.dat" reads as the output of an
// upgrade of what the copy read.
Stop RefuseUpgradedBoard(Env& env, const BoardRead& read);

// Opens `bases` again and walks the board once more, refusing it when any
// record differs from what the copy read.
Stop CheckUnchanged(Env& env, RecordFile& bases, Screen& screen, const BoardRead& read);

}  // namespace ql::memo
