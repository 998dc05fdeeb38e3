// The whole qluser run: converts the user file of the DATA directory that
// `env` works in, keeping the old one as "USERS.OLD".
#pragma once

#include "common/command_line.h"
#include "common/console.h"
#include "common/env.h"

namespace ql::user {

// Does what `line` asks of a run and returns the exit status: 0 when the
// board is converted (or a conversion an earlier run left unfinished has
// been completed), 1 when this is not a board to convert, the error number
// on a failure, 255 on a keyboard break. With line.check it makes every
// check of a run on the board, changes nothing, reports each problem on
// `out` and what a run would do, and returns 0 when a run would go
// through, 1 when it would not. With line.old_layout, a USERS.DAT that
// reads both as converted and as old data is taken as old. `out` takes the
// console lines, `err` the operator's lines about the run.
int RunQluser(Env& env, ConsoleSink& out, ConsoleSink& err, const CommandLine& line = {});

}  // namespace ql::user
