// Writing the converted user file under its temporary name.
#pragma once

#include <string>

#include "common/env.h"
#include "common/failure.h"

namespace ql::user {

// Converts every whole record of the user file `source` into a new
// "QLUSER.TMP", new record i from old record i, gives it the owner and mode
// of `source` (telling `log` when the owner cannot be given), and makes that
// file durable: written, synced, closed and its name synced into the
// directory. A partial
// record at the end of `source` is left out. `source` is only read.
//
// Goes on when all that is done. Stops with a tested failure when `source`
// cannot be opened or "QLUSER.TMP" cannot be created, in which case nothing
// has been created; with a break when a keyboard break is noted before a
// record; with a run-time error for any other failure. On every stop but the
// tested failure, "QLUSER.TMP" is left behind for the caller to deal with.
Stop WriteNewUsers(Env& env, const std::string& source, OperatorLog& log);

}  // namespace ql::user
