// qluser as its command line knows it.
#pragma once

#include "common/command_line.h"

namespace ql::user {

extern const Tool kQluser;

}  // namespace ql::user
