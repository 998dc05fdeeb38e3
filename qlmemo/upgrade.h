// The description upgrade: the whole of qlmemo.
#pragma once

#include "common/console.h"
#include "common/env.h"

namespace ql::memo {

// Upgrades the board in the current directory and returns the exit status.
// `out` takes the console lines, `err` the operator's lines about failures.
int RunQlmemo(Env& env, ConsoleSink& out, ConsoleSink& err);
// The same, with `old_layout` from the operator: descriptions that read both
// as upgraded and as old data are then upgraded.
int RunQlmemo(Env& env, ConsoleSink& out, ConsoleSink& err, bool old_layout);

// Makes every check of a run on the board and changes nothing: reports each
// problem on `out` and what a run would do. Returns 0 when a run would go
// through, 1 when it would not.
// `old_layout` as for RunQlmemo.
int CheckQlmemo(Env& env, ConsoleSink& out, ConsoleSink& err);
int CheckQlmemo(Env& env, ConsoleSink& out, ConsoleSink& err, bool old_layout);

}  // namespace ql::memo
