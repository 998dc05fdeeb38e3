// An Env that passes every operation to another Env, counts them, and at a
// chosen operation fails it (or it and every one after it, as a disk that
// stays full), stops the process dead as a power cut or kill would, or
// raises a keyboard break.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/console.h"
#include "common/env_wrapper.h"

namespace ql::testing {

class FaultEnv final : public EnvWrapper {
 public:
  enum class Action {
    kNone,
    kFail,      // the operation fails with `code` and does nothing
    kFailFrom,  // it and every later operation fail so
    kCrash,     // the process is killed before the operation runs
    kBreak,     // a keyboard break is raised, then the operation runs
    kPause,     // the process stops itself (SIGSTOP), then the operation runs
  };

  explicit FaultEnv(Env& base) : EnvWrapper(base) {}

  // Acts at the `op`-th operation from now, counted from 1.
  void Arm(uint64_t op, Action action, int code = 0) {
    armed_op_ = ops_ + op;
    action_ = action;
    code_ = code;
  }
  uint64_t ops() const { return ops_; }
  // What each operation so far was, "rename USERS.DAT USERS.OLD" say.
  const std::vector<std::string>& log() const { return log_; }

  // Every operation is counted, so each is overridden below: an operation
  // added to Env that is not would pass by uncounted, out of the sweeps' reach.
  // Counts one operation and acts if it is the armed one: returns a failed
  // Status for kFail, does not return for kCrash.
  Status Step(const std::string& what);

  Status Open(const std::string& name, std::unique_ptr<File>* file) override;
  // As a host that opens the file for its size: the open, the size and the
  // close are each an operation, whatever the host below does.
  Status SizeOf(const std::string& name, uint64_t* bytes) override {
    return Env::SizeOf(name, bytes);
  }
  Status Create(const std::string& name, std::unique_ptr<File>* file) override;
  Status Exists(const std::string& name, bool* exists) override;
  Status Inspect(const std::string& name, NameInfo* info) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status Remove(const std::string& name) override;
  Status SyncDir(const std::string& name) override;
  Status CopyOwnerAndMode(Intent intent, const std::string& from, const std::string& to,
                          OwnerOutlook* outlook) override;
  Status LockDataDirectory(Intent intent, std::unique_ptr<DirectoryLock>* lock) override;
  // The disk's own answer, or the one set by ReportFreeSpace.
  Status FreeSpace(const std::string& name, uint64_t* bytes) override;

  // From now on the disk says it has `bytes` free.
  void ReportFreeSpace(uint64_t bytes) { free_space_ = bytes; }
  // The base's answer, or the one set here; not an operation.
  uint64_t AvailableMemory() override {
    return memory_ != 0 ? memory_ : target().AvailableMemory();
  }
  void SetAvailableMemory(uint64_t bytes) { memory_ = bytes; }
  Status RandomBytes(uint8_t* buf, size_t n) override;
  Status HoldForChange(const std::string& name, Change change,
                       std::unique_ptr<FileHold>* hold) override;
  Status KeepForRewrite(const std::string& name, std::unique_ptr<File> file,
                        std::unique_ptr<FileHold>* hold) override;

 private:
  uint64_t ops_ = 0;
  std::vector<std::string> log_;
  uint64_t armed_op_ = 0;
  Action action_ = Action::kNone;
  uint64_t memory_ = 0;
  int code_ = 0;
  std::optional<uint64_t> free_space_;
};

// The entry of a test build of a tool: starts the process as the tool does
// (common/start.h), then runs `run` over the host Env behind a FaultEnv set
// up from the command line:
//   count             run cleanly; print each operation as "fault-op K: what"
//                     and then "fault-ops: N" on standard error
//   crash K           kill the process at operation K
//   fail K CODE       fail operation K with error CODE
//   fail-from K CODE  fail operation K and every one after it so
//   break K           raise a keyboard break at operation K
//   pause K           stop the process at operation K until it is continued
//   space BYTES       run cleanly on a disk that has BYTES free
// A nonzero `available_memory` is what the Env answers when asked how much
// memory the run can count on, in place of the host's answer.
// `line` is the command line the run is given.
using ToolRun = int (*)(Env& env, ConsoleSink& out, ConsoleSink& err,
                        const CommandLine& line);
int FaultMain(int argc, char** argv, const char* tool, ToolRun run,
              const CommandLine& line = {}, uint64_t available_memory = 0);

}  // namespace ql::testing
