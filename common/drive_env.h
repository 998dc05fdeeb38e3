// DOS drive letters in the board's names.
//
// A board names its directory files by DOS paths such as
// "C:\FILES\GENERAL.DIR". A name that begins with a letter and a colon
// resolves through the variable QL_DRIVE_<LETTER> (the letter in upper case,
// whichever case the name has): its value is the host folder that holds that
// drive, and the rest of the name is found there with the same rules as any
// other name.
//
// With the variable unset the name goes to the host with its drive: a host without
// drive letters finds no such file, one with them opens its own drive. The
// failure then says which variable to set.
//
// "C:FILES\GENERAL.DIR", which DOS took from the drive's current folder, is
// found from the drive's root, mapped or not, on every host, as
// "C:\FILES\GENERAL.DIR". The tool cannot know the current folders of the
// machine the board ran on, and a drive's current folder at the start of a
// DOS session is its root; nor may the answer hang on a folder that the
// operator's own session happens to have current on that drive.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/env_wrapper.h"

namespace ql {

class DriveEnv final : public EnvWrapper {
 public:
  // The value of an environment variable, or nothing when it is unset.
  using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

  DriveEnv(Env& base, Lookup lookup) : EnvWrapper(base), lookup_(std::move(lookup)) {}

  // Looks variables up in the process's environment.
  static std::optional<std::string> ProcessEnvironment(const std::string& name);

  Status Open(const std::string& name, std::unique_ptr<File>* file) override;
  void WillOpen(const std::string& name) override;
  Status SizeOf(const std::string& name, uint64_t* bytes) override;
  Status Create(const std::string& name, std::unique_ptr<File>* file) override;
  Status Exists(const std::string& name, bool* exists) override;
  Status Inspect(const std::string& name, NameInfo* info) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status Remove(const std::string& name) override;
  Status SyncDir(const std::string& name) override;
  Status HoldForChange(const std::string& name, Change change,
                       std::unique_ptr<FileHold>* hold) override;
  Status KeepForRewrite(const std::string& name, std::unique_ptr<File> file,
                        std::unique_ptr<FileHold>* hold) override;
  Status CopyOwnerAndMode(Intent intent, const std::string& from, const std::string& to,
                          OwnerOutlook* outlook) override;
  Status FreeSpace(const std::string& name, uint64_t* bytes) override;

 private:
  struct Mapped {
    std::string name;      // what the host is given
    std::string variable;  // QL_DRIVE_<LETTER>, or empty for a name without a drive
    std::string folder;    // the variable's value; empty when it is unset
  };
  Mapped Map(const std::string& name) const;
  // `failed` amended with where the drive was looked for, or which variable
  // would say so.
  static Status Explain(const std::string& name, const Mapped& mapped,
                        const Status& failed);

  Lookup lookup_;
};

// The Env the tools work through: the host's file system behind the drive
// mapping of the process's environment.
Env& BoardEnv();

}  // namespace ql
