// Reads and writes at an offset through a handle's own file pointer.
//
// ReadFile and WriteFile take an offset in an OVERLAPPED structure too, but
// such a call is an I/O whose completion the system may have to post to a
// completion port, and under wine that costs a request to its server for
// every read and write. The file pointer costs nothing where the reads and
// writes follow one another, as a walk through a file's buffers does: it is
// moved only when the next offset is not where the last call left it.
#pragma once

#include <windows.h>

#include <cstdint>

namespace ql {

// `*pointer` is where the handle's file pointer is: 0 for a handle just
// opened, kPointerUnknown after a failure, which may leave it anywhere.
inline constexpr uint64_t kPointerUnknown = UINT64_MAX;

// Reads up to `n` bytes at `offset` into `buf`, `*done` of them; 0 only at or
// past the end of the file. False on failure, the error in GetLastError().
bool ReadAt(HANDLE handle, uint64_t* pointer, uint64_t offset, uint8_t* buf, DWORD n,
            DWORD* done);
// Writes up to `n` bytes at `offset`, `*done` of them, as WriteFile does.
bool WriteAt(HANDLE handle, uint64_t* pointer, uint64_t offset, const uint8_t* buf,
             DWORD n, DWORD* done);

}  // namespace ql
