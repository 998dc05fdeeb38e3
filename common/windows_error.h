// Windows error codes: the DOS error number each stands for, and the
// operator's sentence for a failure.
#pragma once

#include <cstdint>
#include <string>

#include "common/dos_error.h"
#include "common/status.h"

namespace ql {

// `error` is a GetLastError() code; `direction` tells a device's write fault
// from its read fault where Windows does not.
int DosErrorForWindows(uint32_t error, dos::Direction direction);

// "Windows error 32 (The process cannot access the file ...)".
std::string WindowsErrorText(uint32_t error);

// The failure of `op` on `what`: "what: op: Windows error ...", with the DOS
// number of `error`.
Status WindowsError(const std::string& what, const char* op, uint32_t error,
                    dos::Direction direction = dos::Direction::kReading);

}  // namespace ql
