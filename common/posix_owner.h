// Who owns the files a process makes, and whether it may give one of its own
// to another owner: the rules of chown(2), in one place for both the copy of
// an old file's owner onto a new one and the check that foresees it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace ql {

struct PosixOwner {
  uid_t user = 0;
  gid_t group = 0;
};

inline PosixOwner OwnerOf(const struct stat& st) { return {st.st_uid, st.st_gid}; }

// The owner of a file this process creates now in the directory `dir`: the
// process's user, and its group or, where the directory hands its group
// down (the set-group-ID bit), the directory's.
PosixOwner NewFileOwner(const struct stat& dir);

// Whether this process may give a file it owns, owned by `is`, the owner and
// group `to`: a process that may change owners (root, CAP_CHOWN) may; any
// other may change only the group, to one of its own groups. When not,
// `*why_not` says why.
bool MayGiveOwner(PosixOwner is, PosixOwner to, std::string* why_not);

// "user 65534 (nobody), group 65534 (nogroup)", the names where the user and
// group databases know them.
std::string DescribeOwner(PosixOwner owner);

}  // namespace ql
