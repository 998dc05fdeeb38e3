// The checksum of the board as a walk reads it, the description pointers
// left out: what the commit record keeps, so that the run that finishes an
// interrupted upgrade can tell the board is still the one the copy read,
// whichever entries were re-pointed meanwhile.
#pragma once

#include <cstdint>

#include "common/checksum.h"
#include "common/le.h"
#include "qlmemo/records.h"

namespace ql::memo {

inline void AddBase(Checksum& board, const uint8_t* base) {
  board.Add(base, file_base::kSize);
}

inline void AddEntryButPointer(Checksum& board, const uint8_t* entry) {
  constexpr size_t kAfterPointer = dir_entry::kDescPointer + sizeof(int32_t);
  board.Add(entry, dir_entry::kDescPointer);
  board.Add(entry + kAfterPointer, dir_entry::kSize - kAfterPointer);
}

// The end of a base's directory file: two bases cannot trade entries
// unseen.
inline void AddDirEnd(Checksum& board, uint64_t entries) {
  uint8_t count[sizeof entries];
  PutU64(count, 0, entries);
  board.Add(count, sizeof count);
}

}  // namespace ql::memo
