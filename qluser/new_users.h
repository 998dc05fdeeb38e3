// Writing the converted user file under its temporary name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/checksum.h"
#include "common/env.h"
#include "common/failure.h"

namespace ql::user {

// What the conversion read of the old file: its size, and a checksum of
// the bytes of every whole record that the conversion reads (the rest of a
// record goes into no new record, and stays in USERS.OLD however it is),
// taken as each record was converted.
struct UsersRead {
  uint64_t bytes = 0;
  Checksum records;
  // The view the conversion read through, where the Env gave one: kept
  // while the check reads the file again, so that the check's view shares
  // its mapping and finds its pages mapped already.
  std::unique_ptr<FileView> view;
};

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
Stop WriteNewUsers(Env& env, const std::string& source, OperatorLog& log,
                   UsersRead* read);

// Reads the old file `name` again and stops the run, refused, when it no
// longer holds what `read` says the conversion read: a record rewritten or
// added by a node of the board that was still up would be lost. `shown` is
// the name the operator knows the file by.
Stop CheckUsersUnchanged(Env& env, const std::string& name, const std::string& shown,
                         const UsersRead& read);

}  // namespace ql::user
