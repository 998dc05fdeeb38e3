/*
 * Foretells from the process's ids, groups and capabilities whether a change of owner would be
 * allowed, without touching a file. MayGiveOwner tests for equal owners first, then the
 * capability, then the user, and last the group, and writes the reason only when it answers false.
 * Its messages and DescribeOwner share the helpers that put names to numbers.
 */
#include "common/posix_owner.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace ql {
namespace {

// CAP_CHOWN among the process's effective capabilities: root's, which the
// run keeps only where it keeps root's identity.
bool MayChangeOwners() {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // Where the capabilities cannot be read, an effective user of 0 stands in for them.
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  // CAP_CHOWN is number 0, so its bit lies in the first of the 32-bit words.
  return (data[0].effective & (1u << CAP_CHOWN)) != 0;
}

bool IsOneOfMyGroups(gid_t group) {
  // Tested apart, since getgroups need not list the effective group.
  if (group == ::getegid()) return true;
  int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = ::getgroups(count, groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == group) return true;
  }
  return false;
}

std::string UserName(uid_t user) {
  std::string text = "user " + std::to_string(user);
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // A failed lookup, or an entry too long for the buffer, leaves the bare number.
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    text += std::string(" (") + found->pw_name + ")";
  }
  return text;
}

std::string GroupName(gid_t group) {
  std::string text = "group " + std::to_string(group);
  std::vector<char> buffer(16384);
  struct group entry;
  struct group* found = nullptr;
  if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    text += std::string(" (") + found->gr_name + ")";
  }
  return text;
}

}  // namespace

PosixOwner NewFileOwner(const struct stat& dir) {
  return {::geteuid(), (dir.st_mode & S_ISGID) != 0 ? dir.st_gid : ::getegid()};
}

bool MayGiveOwner(PosixOwner is, PosixOwner to, std::string* why_not) {
  if (is.user == to.user && is.group == to.group) return true;
  if (MayChangeOwners()) return true;
  if (is.user != to.user) {
    *why_not = "only root gives a file away, and the run acts as " + UserName(is.user);
    return false;
  }
  if (!IsOneOfMyGroups(to.group)) {
    *why_not = GroupName(to.group) + " is not one of the groups of " + UserName(is.user) +
               ", whom the run acts as";
    return false;
  }
  return true;
}

std::string DescribeOwner(PosixOwner owner) {
  return UserName(owner.user) + ", " + GroupName(owner.group);
}

}  // namespace ql
