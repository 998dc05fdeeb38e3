// The lock of the DATA directory on a POSIX host.
#pragma once

#include <memory>

#include "common/env.h"

namespace ql {

// Takes the lock of the current directory; fails with access denied, at
// once, while another run holds it: a run of this host through any path to
// the directory, a run of another machine that reaches it over NFS, or a
// run of the Windows programs, on a share that this host serves or under
// wine.
Status LockCurrentDirectory(std::unique_ptr<DirectoryLock>* lock);

// Takes the same lock for a check, and makes no file: the lock file's byte
// is locked only when the file is there already (a run holds it, or a power
// cut left it), and the file is left as it was found.
Status LockCurrentDirectoryToCheck(std::unique_ptr<DirectoryLock>* lock);

}  // namespace ql
