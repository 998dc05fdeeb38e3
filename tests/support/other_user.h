// For the tests that run a tool as another user, or as root against files
// of another user (POSIX hosts only). Such a test depends on where the suite
// runs and as whom: it runs where it can and skips, saying why, where it
// cannot; it never fails for that.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/tool_run.h"

namespace ql::testing {

// A user of the host's user database, by name.
struct HostUser {
  uid_t user = 0;
  gid_t group = 0;
};
std::optional<HostUser> FindUser(const std::string& name);

// Why a test that needs root and the user `name` cannot run here, or empty
// when it can: the suite is not run by root, or there is no such user.
std::string WhyNotAsRootWith(const std::string& name);

// The first folder on the way to `path` (itself included) that `user`, in
// `group` alone, may not enter; empty when there is none.
std::string FolderClosedTo(const std::filesystem::path& path, const HostUser& user);

// A copy of a tool's executable in a scratch folder that everyone may enter
// and run from, so that a user who cannot reach the build tree (a clone in a
// private home folder, say) can still run it.
class ToolCopy {
 public:
  explicit ToolCopy(const std::string& exe);
  const std::string& path() const { return path_; }

 private:
  std::unique_ptr<TempDir> dir_;
  std::string path_;
};

}  // namespace ql::testing
