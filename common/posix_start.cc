// The start of a run on a POSIX host: the standard descriptors open, and, run
// by root, the identity of the DATA directory's owner.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/dos_error.h"
#include "common/failure.h"
#include "common/start.h"
#include "common/status.h"

namespace ql {
namespace {

Status Failed(const std::string& what, int err) {
  return Status::Error(dos::kAccessDenied, what + ": " + std::strerror(err));
}

// Descriptors 0, 1 and 2 are the console. One that the launcher left closed
// would be the next file the run opens, the lock or "fbases.dat", and the
// run's own lines would be written into it. Each closed one is opened on the
// null device.
Status OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as those below it are open.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0)
      return Failed("opening /dev/null for a closed standard stream", errno);
    if (opened != fd) {
      ::close(opened);
      return Status::Error(dos::kAccessDenied,
                           "standard stream " + std::to_string(fd) + " is closed");
    }
  }
  return Status();
}

// The user and groups that a process of the DATA directory's owner has: those
// of the user database, or, for an owner that it does not know, the
// directory's group alone.
struct Identity {
  uid_t user = 0;
  gid_t group = 0;
  std::vector<gid_t> groups;
};

// Root's group, and the groups that most systems name for the power to
// become root or to read what root keeps: a group that an owner the user
// database does not know cannot be shown to have.
bool IsPrivilegedGroup(gid_t group) {
  if (group == 0) return true;
  std::vector<char> buffer(16384);
  struct group entry;
  struct group* found = nullptr;
  if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return false;
  }
  for (const char* name :
       {"root", "wheel", "sudo", "admin", "adm", "shadow", "disk", "kmem", "staff"}) {
    if (std::strcmp(found->gr_name, name) == 0) return true;
  }
  return false;
}

// For an owner the user database does not know, the directory's group is
// all there is to go by, and only where it grants nothing: a run as such
// an owner in root's group would write files that the owner cannot.
Status IdentityOf(uid_t user, gid_t dir_group, Identity* id) {
  *id = Identity{user, dir_group, {dir_group}};
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    if (!IsPrivilegedGroup(dir_group)) return Status();
    return Status::Error(
        dos::kAccessDenied,
        "started by root, the run takes the identity of the DATA directory's owner, "
        "user " +
            std::to_string(user) +
            ", whom the user database does not know, and so the directory's group, "
            "group " +
            std::to_string(dir_group) +
            ", which is a privileged group that the owner cannot be shown to have; "
            "nothing was changed. Give the DATA directory a group of the board's own "
            "(chown " +
            std::to_string(user) + ":GROUP .), or run as the owner");
  }
  id->group = entry.pw_gid;
  int count = 64;
  id->groups.resize(static_cast<size_t>(count));
  while (::getgrouplist(entry.pw_name, entry.pw_gid, id->groups.data(), &count) < 0) {
    id->groups.resize(static_cast<size_t>(count) * 2);
    count = static_cast<int>(id->groups.size());
  }
  id->groups.resize(static_cast<size_t>(count));
  return Status();
}

// Supplementary groups, group, then user: once the user is given up, the
// process may no longer change the others. Each step is checked, and so is
// the end: no way back to root.
Status TakeIdentity(const Identity& id) {
  if (::setgroups(id.groups.size(), id.groups.data()) != 0) {
    return Failed("setgroups", errno);
  }
  if (::setgid(id.group) != 0) return Failed("setgid", errno);
  if (::setuid(id.user) != 0) return Failed("setuid", errno);
  if (::getuid() != id.user || ::geteuid() != id.user || ::getgid() != id.group ||
      ::getegid() != id.group) {
    return Status::Error(dos::kAccessDenied, "the process kept another identity");
  }
  if (::setuid(0) == 0)
    return Status::Error(dos::kAccessDenied, "the process could become root again");
  return Status();
}

Status ActAsTheBoardsUser() {
  if (::geteuid() != 0) return Status();
  struct stat dir;
  if (::stat(".", &dir) != 0) return Failed("looking at the DATA directory", errno);
  if (dir.st_uid == 0) return Status();
  Identity id;
  QL_RETURN_IF_ERROR(IdentityOf(dir.st_uid, dir.st_gid, &id));
  Status taken = TakeIdentity(id);
  if (taken.ok()) return Status();
  return Status::Error(
      dos::kAccessDenied,
      "started by root, the run takes the identity of the DATA directory's owner "
      "(user " +
          std::to_string(id.user) + ", group " + std::to_string(id.group) +
          ") and could not: " + taken.detail() + "; nothing was changed");
}

}  // namespace

bool StartProcess(const char* tool) {
  Status ready = OpenStandardDescriptors();
  if (ready.ok()) ready = ActAsTheBoardsUser();
  if (ready.ok()) return true;
  OperatorLog(tool, StandardError()).Tell(ready.detail());
  return false;
}

}  // namespace ql
