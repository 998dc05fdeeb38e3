// The keyboard break (Ctrl-C, SIGINT on this host).
//
// The handler only notes the request; each tool decides where it acts on
// it, so that a break can never leave a file half-written.
#pragma once

namespace ql {

void InstallBreakHandler();
bool BreakRequested();

}  // namespace ql
