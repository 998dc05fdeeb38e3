// How qluser tells the operator what happened beyond the board's own texts:
// notes on standard error, and failures that say what was being done.
#pragma once

#include <cstdio>
#include <string>

#include "common/status.h"

namespace ql::user {

inline void NoteToOperator(const std::string& text) {
  std::fprintf(stderr, "qluser: %s\n", text.c_str());
  std::fflush(stderr);
}

// `failed` with what the run was doing put in front of its own detail.
inline Status WhileDoing(const std::string& doing, const Status& failed) {
  return Status::Error(failed.code(), doing + ": " + failed.detail());
}

}  // namespace ql::user
