#include "common/posix_memory.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace ql {
namespace {

// The first number in file `path`, or 0 when it has none ("max", say).
uint64_t NumberIn(const std::string& path) {
  std::ifstream in(path);
  uint64_t value = 0;
  if (!(in >> value)) return 0;
  return value;
}

uint64_t MemAvailable() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

// The limit of the process's memory cgroup less what its processes use of
// their own. Page cache counts against a cgroup's limit but is given back
// under it, so only anonymous memory is taken off. 0 without a limit.
uint64_t CgroupRoom() {
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    // "0::/path" on v2; "N:memory:/path" (or "N:a,memory,b:/path") on v1.
    size_t first = line.find(':');
    size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    uint64_t limit = 0, anon = 0;
    if (controllers.empty()) {
      std::string dir = "/sys/fs/cgroup" + path;
      limit = NumberIn(dir + "/memory.max");
      std::ifstream stat(dir + "/memory.stat");
      std::string key;
      uint64_t value = 0;
      while (stat >> key >> value) {
        if (key == "anon") anon = value;
      }
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      std::string dir = "/sys/fs/cgroup/memory" + path;
      limit = NumberIn(dir + "/memory.limit_in_bytes");
      std::ifstream stat(dir + "/memory.stat");
      std::string key;
      uint64_t value = 0;
      while (stat >> key >> value) {
        if (key == "rss") anon = value;
      }
    }
    // v1 writes "no limit" as a number near 2^63.
    if (limit != 0 && limit < (uint64_t{1} << 62)) return limit - std::min(limit, anon);
  }
  return 0;
}

}  // namespace

uint64_t PosixAvailableMemory() {
  uint64_t system = MemAvailable();
  uint64_t group = CgroupRoom();
  if (system == 0) return group;
  if (group == 0) return system;
  return std::min(system, group);
}

}  // namespace ql
