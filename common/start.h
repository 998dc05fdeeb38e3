// The first thing each tool does, before it opens any file: the host's part
// of the start of a run, in posix_start.cc or windows_start.cc.
//
// A run changes a board that another user may change under it: the board's
// own user, who owns the DATA directory and its files. Started by root, a run
// takes that user's identity before it opens anything, so that whatever the
// board's user does to the files meanwhile (a symbolic link planted where the
// run writes, a directory file that names a file of root's), the run can read
// and change only what that user could have read and changed, and every file
// it makes is theirs. A DATA directory that belongs to root is root's board,
// and the run keeps root's identity there.
#pragma once

namespace ql {

// Readies the process. Returns false, after a line on standard error that
// begins with `tool`, when the run must not go on; nothing has been opened
// then, and the exit status is 1.
bool StartProcess(const char* tool);

}  // namespace ql
