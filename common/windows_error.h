// The DOS error number that a Windows error code stands for.
#pragma once

#include <cstdint>

namespace ql {

enum class Transfer { kReading, kWriting };

// `error` is a GetLastError() code; `transfer` tells a device's write fault
// from its read fault where Windows does not.
int DosErrorForWindows(uint32_t error, Transfer transfer);

}  // namespace ql
