/*
 * Puts drive letters in front of another Env: each operation here turns its names into host names,
 * passes the call on, and words a failure in terms of the drive. Map does the first step and also
 * records which variable it consulted and what folder that gave. Explain reads that record
 * afterwards, so the two must agree on what an empty variable or folder means. The mapping is
 * worked out afresh on each call and nothing is cached.
 */
#include "common/drive_env.h"

#include <cstdlib>

#include "common/dos_names.h"
#include "common/host_env.h"

namespace ql {
namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// A variable that is set but empty comes back as an empty string, not as nullopt; Map treats both
// as unset. The value is copied because a later change to the environment may invalidate getenv's
// pointer.
std::optional<std::string> DriveEnv::ProcessEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

DriveEnv::Mapped DriveEnv::Map(const std::string& name) const {
  Mapped mapped{name, "", ""};
  // Leaving `variable` empty here tells Explain that no drive was involved, so the failure passes
  // through as it is.
  if (name.size() < 2 || !IsLetter(name[0]) || name[1] != ':') return mapped;
  const std::string drive = std::string(1, AsciiUpper(name[0]));
  mapped.variable = "QL_DRIVE_" + drive;
  std::optional<std::string> folder = lookup_(mapped.variable);
  if (!folder || folder->empty()) {
    // A drive-relative name is found from the drive's root here too, not
    // from whatever folder the host's process has current on that drive.
    if (name.size() > 2 && !IsSeparator(name[2])) {
      mapped.name = name.substr(0, 2) + "\\" + name.substr(2);
    }
    return mapped;
  }
  mapped.folder = *folder;
  // Skipping leading separators makes "C:\FILES" and "C:FILES" both continue at "FILES", below the
  // mapped folder.
  size_t rest = 2;
  while (rest < name.size() && IsSeparator(name[rest])) ++rest;
  // The rest is spelled with the folder's own separator, so that a name
  // in a message never mixes the host's ("/srv/dos/c") with the board's
  // ("FILES\GAMES.DIR"); both hosts take either.
  const char separator =
      folder->find('/') != std::string::npos && folder->find('\\') == std::string::npos
          ? '/'
          : '\\';
  // With QL_DRIVE_C set to "/srv/dos/c", the name "c:files\a.dir" becomes
  // "/srv/dos/c/files/a.dir". A folder that already ends in a separator gets no second one.
  mapped.name = *folder;
  if (!IsSeparator(mapped.name.back())) mapped.name += separator;
  for (size_t i = rest; i < name.size(); ++i) {
    mapped.name += IsSeparator(name[i]) ? separator : name[i];
  }
  return mapped;
}

// Only the detail text is changed; the code stays that of `failed`, so callers can still tell
// errors apart by it. Reading name[0] relies on Map having filled `variable` only for names of at
// least two characters.
Status DriveEnv::Explain(const std::string& name, const Mapped& mapped,
                         const Status& failed) {
  if (failed.ok() || mapped.variable.empty()) return failed;
  const std::string drive = {AsciiUpper(name[0]), ':'};
  if (!mapped.folder.empty()) {
    return Status::Error(failed.code(), "drive " + drive + " is " + mapped.folder + " (" +
                                            mapped.variable + "): " + failed.detail());
  }
  return Status::Error(failed.code(), failed.detail() + "; " + mapped.variable +
                                          " is not set: set " + mapped.variable +
                                          " to the folder that holds drive " + drive);
}

Status DriveEnv::Open(const std::string& name, std::unique_ptr<File>* file) {
  Mapped mapped = Map(name);
  return Explain(name, mapped, target().Open(mapped.name, file));
}

// The hint must carry the mapped name, the same one that Open will pass on, for the target to
// match the two. It returns no status, so there is nothing to explain.
void DriveEnv::WillOpen(const std::string& name) { target().WillOpen(Map(name).name); }

Status DriveEnv::SizeOf(const std::string& name, uint64_t* bytes) {
  Mapped mapped = Map(name);
  return Explain(name, mapped, target().SizeOf(mapped.name, bytes));
}

Status DriveEnv::Create(const std::string& name, std::unique_ptr<File>* file) {
  Mapped mapped = Map(name);
  return Explain(name, mapped, target().Create(mapped.name, file));
}

Status DriveEnv::Exists(const std::string& name, bool* exists) {
  Mapped mapped = Map(name);
  return Explain(name, mapped, target().Exists(mapped.name, exists));
}

Status DriveEnv::Inspect(const std::string& name, NameInfo* info) {
  Mapped mapped = Map(name);
  return Explain(name, mapped, target().Inspect(mapped.name, info));
}

Status DriveEnv::CopyOwnerAndMode(Intent intent, const std::string& from,
                                  const std::string& to, OwnerOutlook* outlook) {
  Mapped mapped = Map(from);
  return Explain(from, mapped,
                 target().CopyOwnerAndMode(intent, mapped.name, Map(to).name, outlook));
}

// Each name is mapped through its own drive, but a failure is worded with the drive of `from`.
Status DriveEnv::Rename(const std::string& from, const std::string& to) {
  Mapped mapped = Map(from);
  return Explain(from, mapped, target().Rename(mapped.name, Map(to).name));
}

Status DriveEnv::Remove(const std::string& name) {
  Mapped mapped = Map(name);
  return Explain(name, mapped, target().Remove(mapped.name));
}

Status DriveEnv::FreeSpace(const std::string& name, uint64_t* bytes) {
  Mapped mapped = Map(name);
  return Explain(name, mapped, target().FreeSpace(mapped.name, bytes));
}

Status DriveEnv::SyncDir(const std::string& name) {
  Mapped mapped = Map(name);
  return Explain(name, mapped, target().SyncDir(mapped.name));
}

Status DriveEnv::HoldForChange(const std::string& name, Change change,
                               std::unique_ptr<FileHold>* hold) {
  Mapped mapped = Map(name);
  return Explain(name, mapped, target().HoldForChange(mapped.name, change, hold));
}

// Ownership of `file` moves on to the target with the call, whatever status comes back.
Status DriveEnv::KeepForRewrite(const std::string& name, std::unique_ptr<File> file,
                                std::unique_ptr<FileHold>* hold) {
  Mapped mapped = Map(name);
  return Explain(name, mapped,
                 target().KeepForRewrite(mapped.name, std::move(file), hold));
}

// Built on the first call and shared by all later ones. It holds the lookup function, not the
// values, so a variable changed later counts from the next operation on.
Env& BoardEnv() {
  static DriveEnv env(HostEnv(), DriveEnv::ProcessEnvironment);
  return env;
}

}  // namespace ql
