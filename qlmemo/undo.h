// The way back: qlmemo --undo puts a board upgraded by qlmemo back as it was
// before the upgrade, from "extended.bak" and the old pointers the upgrade
// kept in "extptr.bak".
#pragma once

#include "common/board_check.h"
#include "common/console.h"
#include "common/env.h"

namespace ql::memo {

// Undoes the upgrade of the board in the current directory and returns the
// exit status; with a `report`, only checks, changes nothing, and reports
// what an undo would do. `out` takes the console lines, `err` the
// operator's lines about failures. With `cut_lines`, descriptions with
// text on lines 5 to 9 are carried back cut to four lines, each cut told;
// without, the undo refuses them.
int RunUndo(Env& env, ConsoleSink& out, ConsoleSink& err, CheckReport* report,
            bool cut_lines);

}  // namespace ql::memo
