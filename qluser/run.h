// The whole qluser run: converts the user file of the DATA directory that
// `env` works in, keeping the old one as "USERS.OLD".
#pragma once

#include "common/console.h"
#include "common/env.h"

namespace ql::user {

// Returns the exit status: 0 when the board is converted (or a conversion
// an earlier run left unfinished has been completed), 1 when this is not a
// board to convert, the error number on a failure, 255 on a keyboard break.
// `out` takes the console lines, `err` the operator's lines about the run.
int RunQluser(Env& env, ConsoleSink& out, ConsoleSink& err);
// The same, with `old_layout` from the operator: a USERS.DAT that reads both
// as converted and as old data is then converted.
int RunQluser(Env& env, ConsoleSink& out, ConsoleSink& err, bool old_layout);

// Makes every check of a run on the board and changes nothing: reports each
// problem on `out` and what a run would do. Returns 0 when a run would go
// through, 1 when it would not.
// `old_layout` as for RunQluser.
int CheckQluser(Env& env, ConsoleSink& out, ConsoleSink& err);
int CheckQluser(Env& env, ConsoleSink& out, ConsoleSink& err, bool old_layout);

}  // namespace ql::user
