// The start of a run on Windows: nothing to do. The standard handles are not
// numbers that the next opened file may take, and a process has no user
// identity to give up: a file takes what its folder hands down.
#include "common/start.h"

namespace ql {

bool StartProcess(const char*) { return true; }

}  // namespace ql
