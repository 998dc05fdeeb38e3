// An Env that passes every operation to another Env. A layer over an Env
// derives from it and overrides only the operations it changes; an operation
// added to Env is forwarded here, once, for all of them.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "common/env.h"

namespace ql {

class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}

  // The Env that every operation not overridden goes to.
  Env& target() const { return target_; }

  Status Open(const std::string& name, std::unique_ptr<File>* file) override {
    return target_.Open(name, file);
  }
  void WillOpen(const std::string& name) override { target_.WillOpen(name); }
  Status SizeOf(const std::string& name, uint64_t* bytes) override {
    return target_.SizeOf(name, bytes);
  }
  Status Create(const std::string& name, std::unique_ptr<File>* file) override {
    return target_.Create(name, file);
  }
  Status Exists(const std::string& name, bool* exists) override {
    return target_.Exists(name, exists);
  }
  Status Inspect(const std::string& name, NameInfo* info) override {
    return target_.Inspect(name, info);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return target_.Rename(from, to);
  }
  Status Remove(const std::string& name) override { return target_.Remove(name); }
  Status SyncDir(const std::string& name) override { return target_.SyncDir(name); }
  Status CopyOwnerAndMode(Intent intent, const std::string& from, const std::string& to,
                          OwnerOutlook* outlook) override {
    return target_.CopyOwnerAndMode(intent, from, to, outlook);
  }
  Status FreeSpace(const std::string& name, uint64_t* bytes) override {
    return target_.FreeSpace(name, bytes);
  }
  Status LockDataDirectory(Intent intent, std::unique_ptr<DirectoryLock>* lock) override {
    return target_.LockDataDirectory(intent, lock);
  }
  uint64_t AvailableMemory() override { return target_.AvailableMemory(); }
  Status RandomBytes(uint8_t* buf, size_t n) override {
    return target_.RandomBytes(buf, n);
  }
  Status HoldForChange(const std::string& name, Change change,
                       std::unique_ptr<FileHold>* hold) override {
    return target_.HoldForChange(name, change, hold);
  }
  Status KeepForRewrite(const std::string& name, std::unique_ptr<File> file,
                        std::unique_ptr<FileHold>* hold) override {
    return target_.KeepForRewrite(name, std::move(file), hold);
  }

 private:
  Env& target_;
};

}  // namespace ql
