// An in-memory file system that knows what has reached the disk: a file's
// bytes as of its last Sync, and a directory's names as of its last SyncDir.
// A power cut leaves at least that durable image, and may keep a random part
// of the rest, as a real disk may.
//
// Names match without regard to case and with "\" or "/" between
// directories, as the host Env does. Directories are fixed: they are the
// tree's entries that end in "/".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/env.h"
#include "tests/support/tool_run.h"

namespace ql::testing {

class MemEnv final : public Env {
 public:
  // A file system holding `files`, all of it on the disk.
  explicit MemEnv(const Tree& files);

  // Cuts the power at the `op`-th operation from now, counted from 1: it and
  // every operation after it fail with error 162 and change nothing.
  void ArmPowerCut(uint64_t op) { cut_at_ = op; }
  uint64_t ops() const { return ops_; }

  // What a program sees now.
  Tree Current() const;
  // What a power cut now leaves at the least: what was synced.
  Tree Durable() const;
  // What a power cut now might leave, chosen by `seed`: what was synced,
  // and besides, of every file whose name survives, a random choice of its
  // unsynced 512-byte sectors (its size the synced or the current one), and
  // of every directory, its names as after a random number of the changes
  // made since it was last synced, taken in the order they were made.
  Tree SurvivorOfPowerCut(uint32_t seed) const;

  Status Open(const std::string& name, std::unique_ptr<File>* file) override;
  Status Create(const std::string& name, std::unique_ptr<File>* file) override;
  Status Exists(const std::string& name, bool* exists) override;
  Status Inspect(const std::string& name, NameInfo* info) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status Remove(const std::string& name) override;
  Status SyncDir(const std::string& name) override;
  // Files here have no owners or modes: only the operation is counted.
  Status CopyOwnerAndMode(Intent intent, const std::string& from, const std::string& to,
                          OwnerOutlook* outlook) override;
  Status LockDataDirectory(Intent intent, std::unique_ptr<DirectoryLock>* lock) override;
  // As much as ReportFreeSpace says; without it, more than any test writes.
  Status FreeSpace(const std::string& name, uint64_t* bytes) override;
  void ReportFreeSpace(uint64_t bytes) { free_space_ = bytes; }
  // No other program opens these files: a hold only finds the file there.
  Status HoldForChange(const std::string& name, Change change,
                       std::unique_ptr<FileHold>* hold) override;
  // Not random: the same bytes in every run, from a sequence of `seed`, so
  // that a test knows what a run makes of them.
  Status RandomBytes(uint8_t* buf, size_t n) override;
  void SeedRandom(uint32_t seed) { random_ = seed; }

  // Counts one operation; fails once the power is cut.
  Status Step(const std::string& name);

  struct Inode {
    std::string data;    // what a reader sees
    std::string synced;  // what is on the disk
  };

 private:
  struct Entry {
    std::string spelling;
    std::shared_ptr<Inode> inode;
  };
  using Directory = std::map<std::string, Entry>;  // by case-folded name

  static std::string Key(const std::string& name);
  static std::string Parent(const std::string& key);
  Status CheckParent(const std::string& name, const std::string& key) const;
  // Notes the names as they are after a change to them.
  void NamesChanged() { history_.push_back(names_); }

  Directory names_;
  Directory synced_names_;
  // The names after each change, from the start; and for each directory,
  // the change its last sync made durable.
  std::vector<Directory> history_;
  std::map<std::string, size_t> synced_change_;
  std::map<std::string, std::string> dirs_;  // case-folded key -> spelling
  uint64_t ops_ = 0;
  uint64_t cut_at_ = 0;
  uint64_t free_space_ = uint64_t{1} << 40;
  std::shared_ptr<bool> locked_ = std::make_shared<bool>(false);
  uint32_t random_ = 1;
};

}  // namespace ql::testing
