// How qluser tells the operator what happened beyond the board's own texts:
// notes on standard error, and failures that say what was being done.
#pragma once

#include <string>

#include "common/failure.h"
#include "common/status.h"

namespace ql::user {

inline void NoteToOperator(const std::string& text) { TellOperator("qluser", text); }

// `failed` with what the run was doing put in front of its own detail.
inline Status WhileDoing(const std::string& doing, const Status& failed) {
  return Status::Error(failed.code(), doing + ": " + failed.detail());
}

}  // namespace ql::user
