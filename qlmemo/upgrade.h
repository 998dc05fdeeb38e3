// The description upgrade: the whole of qlmemo.
#pragma once

#include "common/console.h"
#include "common/env.h"

namespace ql::memo {

// Upgrades the board in the current directory and returns the exit status.
// `out` takes the console lines, `err` the operator's lines about failures.
int RunQlmemo(Env& env, ConsoleSink& out, ConsoleSink& err);

// Makes every check of a run on the board and changes nothing: reports each
// problem on `out` and what a run would do. Returns 0 when a run would go
// through, 1 when it would not.
int CheckQlmemo(Env& env, ConsoleSink& out, ConsoleSink& err);

}  // namespace ql::memo
