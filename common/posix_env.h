// The host's file system behind the Env interface.
//
// The board's names are DOS names, matched without regard to case; the host's
// are case-sensitive. Every component of a name is looked up as DOS would:
// an exact match first, else the first case variant in byte order. A file
// that is created takes the given spelling unless a case variant exists, which
// is then used. A backslash separates directories as a slash does. A drive
// letter ("C:") is not a directory here, so a name with one is not found.
// Host errors are reported as the DOS error numbers of dos_error.h.
#pragma once

#include "common/env.h"

namespace ql {

// The process-wide host Env.
Env& HostEnv();

}  // namespace ql
