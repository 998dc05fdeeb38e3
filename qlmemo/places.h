// The places that qlmemo's "Runtime error" lines show, one per step.
#pragma once

#include "common/failure.h"

namespace ql::memo::place {

// Pairs one shared first number with a second that differs for each constant, so the numbers on an
// error line tell which step failed. A new place needs a second number not used here yet.
inline constexpr ErrorPlace kConsole = {0x0001, 0x0010};
inline constexpr ErrorPlace kBasesEnd = {0x0001, 0x0020};
inline constexpr ErrorPlace kReadBase = {0x0001, 0x0030};
inline constexpr ErrorPlace kEntriesEnd = {0x0001, 0x0040};
inline constexpr ErrorPlace kReadEntry = {0x0001, 0x0050};
inline constexpr ErrorPlace kCloseDir = {0x0001, 0x0060};
inline constexpr ErrorPlace kReadOld = {0x0001, 0x0070};
// The undo reports failures to write its plan and its carried-back records at this place too.
inline constexpr ErrorPlace kWriteNew = {0x0001, 0x0080};
inline constexpr ErrorPlace kCloseNew = {0x0001, 0x0090};
inline constexpr ErrorPlace kCloseOld = {0x0001, 0x00A0};
inline constexpr ErrorPlace kJournal = {0x0001, 0x00B0};
inline constexpr ErrorPlace kOpenDir = {0x0001, 0x00C0};
inline constexpr ErrorPlace kWriteEntry = {0x0001, 0x00D0};
inline constexpr ErrorPlace kRenameOld = {0x0001, 0x00E0};
inline constexpr ErrorPlace kRenameNew = {0x0001, 0x00F0};
// The undo uses this place as well, when it looks for files and reads its plan back.
inline constexpr ErrorPlace kRecover = {0x0001, 0x0100};
inline constexpr ErrorPlace kCloseBases = {0x0001, 0x0110};
inline constexpr ErrorPlace kLookAtBoard = {0x0001, 0x0120};
inline constexpr ErrorPlace kMeasureRoom = {0x0001, 0x0130};

}  // namespace ql::memo::place
