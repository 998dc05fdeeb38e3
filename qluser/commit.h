// Putting the converted user file in the place of the old one, and taking
// that back when it cannot be finished.
//
// Every step leaves the directory in a state that the next run recognises,
// whenever the process or the power stops:
//
//   USERS.DAT, QLUSER.TMP   stopped before the commit: the old file is
//                           untouched; QLUSER.TMP is thrown away
//   USERS.OLD, QLUSER.TMP   stopped in the commit: USERS.OLD is the old
//                           file; converting it again finishes the job
//   USERS.DAT, USERS.OLD    the conversion is done
#pragma once

#include <string>

#include "common/env.h"
#include "common/failure.h"
#include "qluser/new_users.h"

namespace ql::user {

enum class Stage {
  kNoneRenamed,  // USERS.DAT is the old file; QLUSER.TMP is complete
  kOldKept,      // USERS.DAT renamed to USERS.OLD
  kNewInPlace,   // QLUSER.TMP renamed to USERS.DAT
};

// Takes the board from `*stage` to kNewInPlace, each rename synced into the
// directory before the next step. `*stage` says how far it got. Just before
// the new file takes the name USERS.DAT, the old one (USERS.OLD by then) is
// checked against `read`, as late as it can be: a change stops the commit
// there, for the caller to undo. Then the mark of the upgrade, counting
// `users`, is written and on the disk before the new file takes its name.
// `source` is the old file's name when the run began.
Stop Commit(Env& env, Stage* stage, const std::string& source, const UsersRead& read,
            uint64_t users);

// Walks the board back from `stage` towards `start` by renaming the files
// back, as far as it can, and returns where it stopped; back at kNoneRenamed
// it removes the mark of the upgrade. A rename that fails
// stops the walk in a state that the next run can finish; `log` hears why.
Stage Undo(Env& env, Stage stage, Stage start, OperatorLog& log);

}  // namespace ql::user
