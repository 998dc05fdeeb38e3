// qluser --undo: puts USERS.DAT back in the old layout from USERS.OLD and
// the new file, keeping what the new board changed where the old layout can
// hold it (qluser/undo_record.h), and saying what it cannot.
//
// Every step leaves the directory in a state that the next undo recognises,
// whenever the process or the power stops:
//
//   USERS.DAT, USERS.OLD           not begun, or stopped before the commit:
//     (QLUNDO.TMP)                 the new file untouched; QLUNDO.TMP, the
//                                  old-layout file being written, is thrown
//                                  away
//   USERS.NEW, USERS.OLD           stopped in the commit: the new file kept
//     (QLUNDO.TMP)                 aside; the undo is made again from it
//   USERS.DAT, USERS.NEW,          the old-layout file in place: only the
//     USERS.OLD                    removal of USERS.OLD is left
//   USERS.DAT, USERS.NEW           done, the new file kept as USERS.NEW; or,
//                                  where USERS.NEW is exactly the conversion
//                                  of USERS.DAT, an undo that gave back the
//                                  old file whole, stopped before it removed
//                                  USERS.NEW
//   USERS.DAT                      done: the old file, byte for byte
#pragma once

#include "common/console.h"
#include "common/env.h"

namespace ql::user {

// Returns the exit status: 0 when USERS.DAT is in the old layout again (or
// an undo that an earlier run left unfinished is done), 1 when the undo is
// refused, changing nothing, the error number on a failure, 255 on a
// keyboard break. With `random_texts`, users with no old HashedText are
// carried back with random ones, listed on `err`; without, they refuse the
// undo.
int RunUndo(Env& env, ConsoleSink& out, ConsoleSink& err, bool random_texts);

// Makes every check of an undo and changes nothing: reports on `out` how
// many records would come back exactly, how many carried back, and every
// user the undo would list or refuse. Returns 0 when an undo would go
// through, 1 when it would not.
int CheckUndo(Env& env, ConsoleSink& out, ConsoleSink& err, bool random_texts);

}  // namespace ql::user
