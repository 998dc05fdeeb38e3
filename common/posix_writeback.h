// The start of the writeback of written ranges, on a thread of its own.
//
// Starting the writeback of a range (sync_file_range) blocks whenever the
// disk's queue is full, and building the requests takes processor time of
// its own: in the run's thread both came to about a tenth of a large copy.
// Started here instead, the copy goes on writing meanwhile. It is only a
// hint: nothing is lost if a range is started late, or not at all, since
// a file is made durable by its own sync. A file's descriptor must be
// forgotten here before it is closed, so that no range is started on a
// file that has taken its number since.
#pragma once

#include <cstdint>

namespace ql {

// Whether starting the writeback of the file open as `fd` early does any
// good: not where its pages are its only home (a RAM disk), where the hint
// would only cost the run a system call and a wake of the thread per range.
bool WritebackHelps(int fd);

// Asks for the writeback of `n` bytes at `offset` of the file open as `fd`
// to begin soon; ranges of one file that follow one another are started
// together.
void StartWritebackSoon(int fd, uint64_t offset, uint64_t n);

// Drops what is waiting for `fd` and waits for a range of it that is being
// started: after this, `fd` may be closed.
void ForgetWriteback(int fd);

}  // namespace ql
