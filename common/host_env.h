// The host's file system behind the Env interface. CMake builds one of
// posix_env.cc and windows_env.cc into the tools.
//
// On both hosts the board's names are DOS names, matched without regard to
// case, and host errors are reported as the DOS error numbers of
// dos_error.h.
//
// POSIX hosts are case-sensitive, so every component of a name is looked up
// as DOS would: an exact match first, else the first case variant in byte
// order. A file that is created takes the given spelling unless a case
// variant exists, which is then used. A backslash separates directories as a
// slash does. A drive letter ("C:") is not a directory there, so a name with
// one is not found.
//
// Windows matches names itself. The name's bytes are code page 437, turned
// into UTF-16 for the wide-character calls, and handed over as they are,
// drive letter included. Reserved device names (CON, NUL, COM1, ...) are
// refused as if the file did not exist.
#pragma once

#include "common/env.h"

namespace ql {

// The process-wide host Env.
Env& HostEnv();

}  // namespace ql
