// The places that qluser's "Runtime error" lines show, one per step.
#pragma once

#include "common/failure.h"

namespace ql::user::place {

// Gives the fatal-error reports a fixed pair of numbers for the step that failed. A caller passes
// one to Check together with the status and the words for what was being done. In the pairs of the
// conversion the first number is 0x0002, in those of the undo 0x0003, and the second tells the
// steps apart.
inline constexpr ErrorPlace kLookAtBoard = {0x0002, 0x0010};
inline constexpr ErrorPlace kConsole = {0x0002, 0x0020};
// Shared with the measuring of QLUSER.TMP when an unfinished commit is completed; the words passed
// along name the file.
inline constexpr ErrorPlace kSizeOld = {0x0002, 0x0030};
inline constexpr ErrorPlace kReadOld = {0x0002, 0x0040};
inline constexpr ErrorPlace kWriteNew = {0x0002, 0x0050};
inline constexpr ErrorPlace kCloseOld = {0x0002, 0x0060};
inline constexpr ErrorPlace kSyncNew = {0x0002, 0x0070};
inline constexpr ErrorPlace kCloseNew = {0x0002, 0x0080};
inline constexpr ErrorPlace kSyncNewName = {0x0002, 0x0090};
inline constexpr ErrorPlace kRenameOld = {0x0002, 0x00A0};
inline constexpr ErrorPlace kSyncRenameOld = {0x0002, 0x00B0};
inline constexpr ErrorPlace kRenameNew = {0x0002, 0x00C0};
inline constexpr ErrorPlace kSyncRenameNew = {0x0002, 0x00D0};
inline constexpr ErrorPlace kCheckOld = {0x0002, 0x00E0};
inline constexpr ErrorPlace kMeasureRoom = {0x0002, 0x00F0};

// qluser --undo.
inline constexpr ErrorPlace kUndoLookAtBoard = {0x0003, 0x0010};
inline constexpr ErrorPlace kUndoReadNew = {0x0003, 0x0020};
inline constexpr ErrorPlace kUndoReadOld = {0x0003, 0x0030};
inline constexpr ErrorPlace kUndoRandom = {0x0003, 0x0040};
inline constexpr ErrorPlace kUndoWrite = {0x0003, 0x0050};
inline constexpr ErrorPlace kUndoSync = {0x0003, 0x0060};
inline constexpr ErrorPlace kUndoCheck = {0x0003, 0x0070};
// Serves both renames of the commit, told apart by their wording.
inline constexpr ErrorPlace kUndoRename = {0x0003, 0x0080};
inline constexpr ErrorPlace kUndoRemove = {0x0003, 0x0090};
inline constexpr ErrorPlace kUndoSyncDir = {0x0003, 0x00A0};
inline constexpr ErrorPlace kUndoMeasureRoom = {0x0003, 0x00B0};

}  // namespace ql::user::place
