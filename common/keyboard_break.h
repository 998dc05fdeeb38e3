// The keyboard break: Ctrl-C (SIGINT on POSIX hosts, and SIGTERM and SIGHUP,
// which ask a run to stop as Ctrl-C does; Ctrl-C or Ctrl-Break on a Windows
// console).
//
// The handler only notes the request; each tool decides where it acts on
// it, so that a break can never leave a file half-written.
#pragma once

namespace ql {

// Installs the host's handler (in posix_console.cc or windows_console.cc).
void InstallBreakHandler();
bool BreakRequested();
// Notes a break; the handler calls it, and so do tests.
void RequestBreak();

}  // namespace ql
