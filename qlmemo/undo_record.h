// The commit record of an undo, "qlmemo.unj", and its plan, "qlmemo.unp".
//
// The plan holds, for every entry with a description in walk order, the
// pointer the entry holds before the undo and the pointer it gets: it is
// written and synced, then the commit record, which holds the plan's count
// and checksum, before the first entry is re-pointed. A run that finds the
// record re-points by the plan again; each entry must then hold one of its
// two pointers, so a board changed since is met before it is re-pointed.
// A torn record (a power cut while it was written) proves that no entry
// was touched yet.
#pragma once

#include <cstdint>

#include "common/env.h"
#include "common/status.h"

namespace ql::memo {

inline constexpr const char* kUndoJournalName = "qlmemo.unj";
inline constexpr const char* kUndoPlanName = "qlmemo.unp";
// The descriptions the undo carries back, as four-line records, while it
// runs: they are appended to "extended.bak" before it is "extended.dat"
// again.
inline constexpr const char* kCarriedName = "qlmemo.unc";
// The upgraded "extended.dat", kept where the undo carried anything back or
// cut anything: nothing the new board wrote is lost.
inline constexpr const char* kKeptUpgradedName = "extended.new";

namespace undo_step {
inline constexpr size_t kBefore = 0;  // longint: the pointer before the undo
inline constexpr size_t kAfter = 4;   // longint: the pointer it gets
inline constexpr size_t kSize = 8;
}  // namespace undo_step

struct UndoJournal {
  uint64_t steps = 0;    // records of the plan
  uint64_t plan = 0;     // the plan's checksum
  uint64_t backup = 0;   // records of "extended.bak" before the undo
  uint64_t carried = 0;  // records carried back, in "qlmemo.unc"
};

// Writes the record and makes it durable, its name included.
Status WriteUndoJournal(Env& env, const UndoJournal& journal);
enum class UndoJournalState { kNone, kTorn, kValid };
Status ReadUndoJournal(Env& env, UndoJournal* journal, UndoJournalState* state);

}  // namespace ql::memo
