/*
 * Looks up users, finds where a path is closed to one of them, and makes a copy of a tool that
 * others can run. WhyNotAsRootWith and FolderClosedTo return an empty string when nothing is in
 * the way, and otherwise the reason or the folder.
 */
#include "tests/support/other_user.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace ql::testing {
namespace fs = std::filesystem;

std::optional<HostUser> FindUser(const std::string& name) {
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // An unknown name can return 0 with `found` null, so both are tested.
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return HostUser{entry.pw_uid, entry.pw_gid};
}

std::string WhyNotAsRootWith(const std::string& name) {
  if (::geteuid() != 0)
    return "needs root: the suite runs as user " + std::to_string(::geteuid());
  if (!FindUser(name))
    return "needs the user " + name + ", which this host does not have";
  return "";
}

std::string FolderClosedTo(const fs::path& path, const HostUser& user) {
  fs::path at;
  for (const fs::path& part : fs::absolute(path)) {
    at /= part;
    struct stat st;
    if (::stat(at.c_str(), &st) != 0) return at.string();
    if (!S_ISDIR(st.st_mode)) continue;
    // One class alone decides, as in the kernel: a folder of mode 0701 is closed to a member of
    // its group, though others may enter.
    const mode_t search = st.st_uid == user.user    ? S_IXUSR
                          : st.st_gid == user.group ? S_IXGRP
                                                    : S_IXOTH;
    if ((st.st_mode & search) == 0) return at.string();
  }
  return "";
}

// Both modes come to 0755. The folder is owned by this object, so path() is good only while it
// lives.
ToolCopy::ToolCopy(const std::string& exe) : dir_(std::make_unique<TempDir>()) {
  fs::permissions(dir_->path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  const fs::path copy = dir_->path() / fs::path(exe).filename();
  fs::copy_file(exe, copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  path_ = copy.string();
}

}  // namespace ql::testing
