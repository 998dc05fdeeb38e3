// A view of a host file through a read-only file mapping: its pages are the
// system's file cache, so it costs no memory of the process's own however
// large the file is.
//
// A file up to kWholeViewLimit bytes is mapped whole. A larger one, which a
// 32-bit process could not find the address space for, is mapped in windows
// of kWindowBytes, each moved to where the reads go; the bytes are the same.
//
// A page that cannot be had (a disk or network failure under the mapping)
// raises an in-page error when touched. While views exist, a vectored
// exception handler catches the ones raised by a copy out of a view and
// turns them into a failed Copy; any other exception goes on as if there
// were no handler.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/env.h"

namespace ql {

inline constexpr uint64_t kWholeViewLimit =
    sizeof(void*) >= 8 ? uint64_t{1} << 40 : uint64_t{512} << 20;
inline constexpr size_t kWindowBytes = size_t{64} << 20;

// Maps the first `size` bytes of the open file `file`, which is `name` on
// the board, in windows of `window` bytes when it is larger than `whole`.
// Returns null when the host will not map it (an empty file, no address
// space left, no way to catch its faults); the caller then reads as usual.
// The view stays valid after `file` is closed.
std::unique_ptr<FileView> MapFileView(HANDLE file, const std::string& name, uint64_t size,
                                      uint64_t whole = kWholeViewLimit,
                                      size_t window = kWindowBytes);

}  // namespace ql
