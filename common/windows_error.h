// The DOS error number that a Windows error code stands for.
#pragma once

#include <cstdint>

#include "common/dos_error.h"

namespace ql {

// `error` is a GetLastError() code; `direction` tells a device's write fault
// from its read fault where Windows does not.
int DosErrorForWindows(uint32_t error, dos::Direction direction);

}  // namespace ql
