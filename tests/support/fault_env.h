// An Env that passes every operation to another Env, counts them, and at a
// chosen operation fails it, stops the process dead as a power cut or kill
// would, or notes a keyboard break.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/console.h"
#include "common/env.h"

namespace ql::testing {

class FaultEnv final : public Env {
 public:
  enum class Action {
    kNone,
    kFail,   // the operation fails with `code` and does nothing
    kCrash,  // the process is killed before the operation runs
    kBreak,  // a keyboard break is noted, then the operation runs
  };

  explicit FaultEnv(Env& base) : base_(base) {}

  // Acts at the `op`-th operation from now, counted from 1.
  void Arm(uint64_t op, Action action, int code = 0) {
    armed_op_ = op;
    action_ = action;
    code_ = code;
  }
  uint64_t ops() const { return ops_; }

  // Counts one operation and acts if it is the armed one: returns a failed
  // Status for kFail, does not return for kCrash.
  Status Step(const std::string& what);

  Status Open(const std::string& name, std::unique_ptr<File>* file) override;
  Status Create(const std::string& name, std::unique_ptr<File>* file) override;
  Status Exists(const std::string& name, bool* exists) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status Remove(const std::string& name) override;
  Status SyncDir(const std::string& name) override;

 private:
  Env& base_;
  uint64_t ops_ = 0;
  uint64_t armed_op_ = 0;
  Action action_ = Action::kNone;
  int code_ = 0;
};

// The entry of a test build of a tool: runs `run` over the host Env behind a
// FaultEnv set up from the command line:
//   count             run cleanly; print "fault-ops: N" on standard error
//   crash K           kill the process at operation K
//   fail K CODE       fail operation K with error CODE
//   break K           note a keyboard break at operation K
int FaultMain(int argc, char** argv, int (*run)(Env& env, ConsoleSink& out));

}  // namespace ql::testing
