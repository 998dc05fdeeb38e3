// A view of a host file through a read-only shared mapping: its pages are the
// system's page cache, so it costs no memory of the process's own however
// large the file is. A view of a file that another live view maps already,
// at the same size, shares that mapping: its pages are in the page tables
// already, and a second pass over the file faults none of them in.
//
// A page that cannot be had (the file was shortened, the disk failed) raises
// SIGBUS when touched. While views exist, a handler catches the ones raised by
// a copy out of a view and turns them into a failed Copy; any other SIGBUS
// goes to the handler that was there before, or takes its default action.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/env.h"

namespace ql {

// Maps the first `size` bytes of the open file `fd`, which is `name` on the
// board. Returns null when the host will not map it (an empty file, no
// address space left, no way to catch its faults); the caller then reads as
// usual. The view stays valid after `fd` is closed.
std::unique_ptr<FileView> MapFileView(int fd, const std::string& name, uint64_t size);

}  // namespace ql
