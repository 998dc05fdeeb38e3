/*
 * Puts a numbered step in front of the operations of another Env and of the files it opens, then
 * hands each one on. Env and files share one counter and one log through FaultEnv::Step, so an
 * operation's number tells its place in the whole run, whichever object it came through. Step
 * decides whether the operation goes ahead, fails, or has the process killed, stopped or
 * interrupted first. FaultMain sets this up from the command line before it starts the tool: a
 * count run lists the numbers, and later runs name one of them to act on.
 */
#include "tests/support/fault_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/drive_env.h"
#include "common/keyboard_break.h"
#include "common/start.h"
#include "tests/support/host.h"

namespace ql::testing {
namespace {

// Owns the real file but only refers to the FaultEnv, which must therefore outlive every file
// opened through it.
class FaultFile final : public File {
 public:
  FaultFile(FaultEnv& env, std::string name, std::unique_ptr<File> base)
      : env_(env), name_(std::move(name)), base_(std::move(base)) {}

  Status Read(uint64_t offset, uint8_t* buf, size_t n, size_t* got) override {
    *got = 0;
    // The step comes before the base is touched, so a failed read leaves the buffer alone and the
    // count at 0.
    QL_TRY(env_.Step("read " + name_));
    return base_->Read(offset, buf, n, got);
  }
  Status Write(uint64_t offset, const uint8_t* buf, size_t n) override {
    // An injected failure stops the whole write; no part of it reaches the base.
    QL_TRY(env_.Step("write " + name_));
    return base_->Write(offset, buf, n);
  }
  Status Size(uint64_t* bytes) override {
    QL_TRY(env_.Step("size " + name_));
    return base_->Size(bytes);
  }
  Status Sync() override {
    QL_TRY(env_.Step("sync " + name_));
    return base_->Sync();
  }
  // A hint that cannot fail: no operation of its own.
  void StartWriteback(uint64_t offset, uint64_t n) override {
    base_->StartWriteback(offset, n);
  }
  // The writes it hands over are the base's: the ones this file failed
  // never got there.
  bool TapWrites(WriteTap tap) override { return base_->TapWrites(tap); }
  // Taking the view is one operation; reads through it are not.
  Status View(std::unique_ptr<FileView>* view) override {
    // Cleared before the step, so a failure never leaves the caller with an earlier view.
    view->reset();
    QL_TRY(env_.Step("view " + name_));
    return base_->View(view);
  }
  Status Close() override {
    // When this step fails the base's Close is not called; the base file stays with this object
    // until it is destroyed.
    QL_TRY(env_.Step("close " + name_));
    return base_->Close();
  }

 private:
  FaultEnv& env_;
  std::string name_;
  std::unique_ptr<File> base_;
};

}  // namespace

Status FaultEnv::Step(const std::string& what) {
  // Counted and logged before anything is decided, so numbers start at 1 and a failed operation
  // still has its log entry.
  ++ops_;
  log_.push_back(what);
  // Armed at 3, operations 1 and 2 pass and 3, 4 and so on fail. The test against 0 keeps an unset
  // number from failing everything.
  if (action_ == Action::kFailFrom && armed_op_ != 0 && ops_ >= armed_op_) {
    return Status::Error(code_, what + ": injected failure");
  }
  // The other actions need an exact match, and the counter only rises, so they act once. As it is
  // at least 1 here, an armed number of 0 never matches.
  if (ops_ != armed_op_) return Status();
  switch (action_) {
    case Action::kNone:
    case Action::kFailFrom:
      break;
    case Action::kFail:
      return Status::Error(code_, what + ": injected failure");
    case Action::kCrash:
      // Text still in the stdio buffers would die with the process, so it is written out first.
      std::fflush(nullptr);
      KillThisProcess();
    case Action::kBreak:
      // Execution carries on to the success below, so the operation itself still runs.
      BreakThisProcess();
      break;
    case Action::kPause:
      std::fflush(nullptr);
      PauseThisProcess();
      break;
  }
  return Status();
}

Status FaultEnv::Open(const std::string& name, std::unique_ptr<File>* file) {
  QL_TRY(Step("open " + name));
  std::unique_ptr<File> base;
  // Opened into a local first: the caller's pointer is set only once the base has succeeded. The
  // wrapper then brings the file's own operations into the count.
  QL_TRY(target().Open(name, &base));
  *file = std::make_unique<FaultFile>(*this, name, std::move(base));
  return Status();
}

Status FaultEnv::Create(const std::string& name, std::unique_ptr<File>* file) {
  // A failure here comes before the base is asked, so no file is made under that name.
  QL_TRY(Step("create " + name));
  std::unique_ptr<File> base;
  QL_TRY(target().Create(name, &base));
  *file = std::make_unique<FaultFile>(*this, name, std::move(base));
  return Status();
}

Status FaultEnv::Exists(const std::string& name, bool* exists) {
  *exists = false;
  QL_TRY(Step("exists " + name));
  return target().Exists(name, exists);
}

Status FaultEnv::Inspect(const std::string& name, NameInfo* info) {
  *info = NameInfo();
  QL_TRY(Step("inspect " + name));
  return target().Inspect(name, info);
}

Status FaultEnv::CopyOwnerAndMode(Intent intent, const std::string& from,
                                  const std::string& to, OwnerOutlook* outlook) {
  *outlook = OwnerOutlook();
  // Set before the step, so a failed call never claims that the owner would be kept.
  outlook->keeps_owner = false;
  // Checking and doing get different log texts, so the two can be told apart in a count run.
  QL_TRY(Step(intent == Intent::kCheck ? "owner " + from : "chown " + from + " " + to));
  return target().CopyOwnerAndMode(intent, from, to, outlook);
}

Status FaultEnv::LockDataDirectory(Intent intent, std::unique_ptr<DirectoryLock>* lock) {
  QL_TRY(Step(intent == Intent::kCheck ? "lock to check" : "lock"));
  return target().LockDataDirectory(intent, lock);
}

Status FaultEnv::HoldForChange(const std::string& name, Change change,
                               std::unique_ptr<FileHold>* hold) {
  QL_TRY(Step("hold " + name));
  // The hold comes back as the base made it, without a wrapper, so using it adds no steps here.
  return target().HoldForChange(name, change, hold);
}

Status FaultEnv::KeepForRewrite(const std::string& name, std::unique_ptr<File> file,
                                std::unique_ptr<FileHold>* hold) {
  // On failure the file, already handed over by the caller, is destroyed with the parameter.
  // Otherwise it moves on still wrapped, if it was opened through this Env.
  QL_TRY(Step("keep " + name));
  return target().KeepForRewrite(name, std::move(file), hold);
}

Status FaultEnv::RandomBytes(uint8_t* buf, size_t n) {
  QL_TRY(Step("random"));
  return target().RandomBytes(buf, n);
}

Status FaultEnv::Rename(const std::string& from, const std::string& to) {
  QL_TRY(Step("rename " + from + " " + to));
  return target().Rename(from, to);
}

Status FaultEnv::Remove(const std::string& name) {
  QL_TRY(Step("remove " + name));
  return target().Remove(name);
}

Status FaultEnv::SyncDir(const std::string& name) {
  QL_TRY(Step("syncdir " + name));
  return target().SyncDir(name);
}

Status FaultEnv::FreeSpace(const std::string& name, uint64_t* bytes) {
  // Counted even when the answer is preset, so the operation numbers stay the same with or without
  // one.
  QL_TRY(Step("free space " + name));
  if (free_space_) {
    *bytes = *free_space_;
    return Status();
  }
  return target().FreeSpace(name, bytes);
}

int FaultMain(int argc, char** argv, const char* tool, ToolRun run,
              const CommandLine& line, uint64_t available_memory) {
  if (!StartProcess(tool)) return 1;
  FaultEnv env(BoardEnv());
  env.SetAvailableMemory(available_memory);
  // With no arguments the run is a clean count. An unknown mode arms nothing and prints no list.
  std::string mode = argc > 1 ? argv[1] : "count";
  // Text that is no number gives 0, which on a fresh Env arms nothing.
  uint64_t op = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  int code = argc > 3 ? std::atoi(argv[3]) : 5;
  // No operation has run yet, so the number counted from now is the one a count run printed.
  if (mode == "crash") env.Arm(op, FaultEnv::Action::kCrash);
  if (mode == "fail") env.Arm(op, FaultEnv::Action::kFail, code);
  if (mode == "fail-from") env.Arm(op, FaultEnv::Action::kFailFrom, code);
  if (mode == "break") env.Arm(op, FaultEnv::Action::kBreak);
  if (mode == "pause") env.Arm(op, FaultEnv::Action::kPause);
  // Here the second argument is a number of bytes, not an operation.
  if (mode == "space") env.ReportFreeSpace(op);
  // Must come before the run, as a break may be armed for its very first operation.
  InstallBreakHandler();
  int status = run(env, StandardOutput(), StandardError(), line);
  if (mode == "count") {
    // Raw, as the tools write: the lines end in a bare line feed on every host.
    std::string lines;
    // The log starts at index 0 but operations at 1, so the first entry prints as "fault-op 1".
    for (size_t i = 0; i < env.log().size(); ++i)
      lines += "fault-op " + std::to_string(i + 1) + ": " + env.log()[i] + "\n";
    lines += "fault-ops: " + std::to_string(env.ops()) + "\n";
    // A report that can't be written leaves the tool's exit status as it was.
    StandardError().Write(lines).IgnoreError();
  }
  return status;
}

}  // namespace ql::testing
