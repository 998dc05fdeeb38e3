// The names a tool creates, renames or removes in the DATA directory must
// each stand for one plain file or none: with two case variants of one name
// ("USERS.DAT" and "users.dat") a rename would take one and leave the board
// in a state no rerun can finish, and renaming a symbolic link would leave
// the shared file it points at in the old layout.
#pragma once

#include <initializer_list>
#include <string>

#include "common/env.h"
#include "common/status.h"

namespace ql {

// Sets `*problem` to a sentence for the operator, naming the files, when any
// of `names` is there in more than one letter case, is a symbolic link or is
// not a plain file, and clears it otherwise. Fails only when the directory cannot be
// looked at.
Status CheckBoardNames(Env& env, std::initializer_list<const char*> names,
                       std::string* problem);

}  // namespace ql
