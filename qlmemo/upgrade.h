// The description upgrade: the whole of qlmemo.
#pragma once

#include "common/console.h"
#include "common/env.h"

namespace ql::memo {

// Upgrades the board in the current directory and returns the exit status.
int RunQlmemo(Env& env, ConsoleSink& out);

}  // namespace ql::memo
