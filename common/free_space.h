// Whether a new file will fit on its disk, asked before a run writes it,
// so that a full disk stops the run at its start and not after all the work.
#pragma once

#include <cstdint>
#include <string>

#include "common/env.h"

namespace ql {

struct Room {
  uint64_t needed = 0;     // the bytes the new file takes
  uint64_t available = 0;  // what the disk has free, and what the run frees first
  bool fits() const { return needed <= available; }
};

// The room for `needed` bytes of a new file `name`; `freed` bytes are
// given back before it is written (a leftover that it replaces).
Status MeasureRoom(Env& env, const std::string& name, uint64_t needed, uint64_t freed,
                   Room* room);

// "USERS.DAT needs 1536 bytes (1.5 KiB); the disk has 1024 bytes (1.0 KiB)
// free", for the new file `what`.
std::string DescribeRoom(const std::string& what, const Room& room);

// Why a run whose new file `what` cannot fit stops at its start.
Status NoRoom(const std::string& what, const Room& room);

}  // namespace ql
