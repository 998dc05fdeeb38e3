// How much memory a run on a POSIX host can count on.
#pragma once

#include <cstdint>

namespace ql {

// The smaller of what the system reports available (MemAvailable in
// /proc/meminfo) and the room left under the memory limit of the process's
// cgroup, v2 or v1; 0 where the host says neither.
uint64_t PosixAvailableMemory();

}  // namespace ql
