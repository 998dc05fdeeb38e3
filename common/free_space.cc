/*
 * Compares the bytes a new file needs with what its disk can offer, and words the answer for the
 * operator.
 */
#include "common/free_space.h"

#include <cstdio>
#include <iterator>

#include "common/dos_error.h"

namespace ql {
namespace {

// Exact bytes, then a size an operator reads at a glance.
std::string Bytes(uint64_t n) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  std::string text = std::to_string(n) + " bytes";
  if (n < 1024) return text;
  double size = static_cast<double>(n) / 1024;
  size_t unit = 0;
  // Stops at the last unit, so larger sizes stay in TiB; 1536 bytes give 1.5 KiB.
  while (size >= 1024 && unit + 1 < std::size(kUnits)) {
    size /= 1024;
    ++unit;
  }
  char scaled[32];
  std::snprintf(scaled, sizeof scaled, " (%.1f %s)", size, kUnits[unit]);
  return text + scaled;
}

}  // namespace

Status MeasureRoom(Env& env, const std::string& name, uint64_t needed, uint64_t freed,
                   Room* room) {
  uint64_t free_now = 0;
  QL_TRY(env.FreeSpace(name, &free_now));
  room->needed = needed;
  // The leftover still takes its space when the disk is asked, so its bytes are added here.
  room->available = free_now + freed;
  return Status();
}

std::string DescribeRoom(const std::string& what, const Room& room) {
  return what + " needs " + Bytes(room.needed) + "; the disk has " +
         Bytes(room.available) + " free";
}

Status NoRoom(const std::string& what, const Room& room) {
  // DiskFull looks for this code when the run ends.
  return Status::Error(dos::kDiskWriteError,
                       "not enough room on the disk: " + DescribeRoom(what, room));
}

}  // namespace ql
