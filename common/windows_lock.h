// The lock of the DATA directory on a Windows host.
#pragma once

#include <memory>

#include "common/env.h"

namespace ql {

// Takes the lock of the current directory; fails with access denied, at
// once, while another run holds it, on this machine or on another one that
// reaches the folder over a share.
Status LockCurrentFolder(std::unique_ptr<DirectoryLock>* lock);

// Takes the same lock for a check, and makes no file: the lock file's byte
// is locked only when the file is there already (a run holds it, or a power
// cut left it), and the file is left as it was found.
Status LockCurrentFolderToCheck(std::unique_ptr<DirectoryLock>* lock);

}  // namespace ql
