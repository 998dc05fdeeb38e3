#include "qluser/tool.h"

#include "qluser/run.h"

namespace ql::user {

const Tool kQluser = {
    "qluser",
    "Converts USERS.DAT to 512-byte user records, keeping the old file as USERS.OLD.",
    RunQluser,
};

}  // namespace ql::user
