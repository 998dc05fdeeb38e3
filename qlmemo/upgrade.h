// The description upgrade: the whole of qlmemo.
#pragma once

#include "common/command_line.h"
#include "common/console.h"
#include "common/env.h"

namespace ql::memo {

// Does what `line` asks of a run and returns the exit status: upgrades the
// board in the current directory, or, with line.check, makes every check of
// a run on it, changes nothing, reports each problem on `out` and what a
// run would do, and returns 0 when a run would go through, 1 when it would
// not. With line.old_layout, descriptions that read both as upgraded and as
// old data are taken as old. `out` takes the console lines, `err` the
// operator's lines about failures.
int RunQlmemo(Env& env, ConsoleSink& out, ConsoleSink& err, const CommandLine& line = {});

}  // namespace ql::memo
