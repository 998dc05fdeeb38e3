// The run of qlmemo, in order: look at the board; finish an interrupted
// upgrade if a commit record says there is one; otherwise copy the
// descriptions, check the board, write the commit record and commit.
#include "qlmemo/upgrade.h"

#include <memory>
#include <string>

#include "common/board_names.h"
#include "common/dos_error.h"
#include "common/failure.h"
#include "common/keyboard_break.h"
#include "common/record_file.h"
#include "qlmemo/check.h"
#include "qlmemo/commit.h"
#include "qlmemo/copy.h"
#include "qlmemo/journal.h"
#include "qlmemo/places.h"
#include "qlmemo/records.h"
#include "qlmemo/screen.h"

namespace ql::memo {
namespace {

constexpr const char* kTool = "qlmemo";
constexpr const char* kRerunAdvice =
    "the upgrade is part done and nothing is lost: run qlmemo again to complete it";

class Upgrade {
 public:
  Upgrade(Env& env, ConsoleSink& out, ConsoleSink& err, bool old_layout)
      : env_(env),
        old_layout_(old_layout),
        screen_(out),
        log_(kTool, err),
        bases_(env, kFileBasesName, file_base::kSize),
        new_extended_(env, kNewExtendedName, extended::kSize),
        extended_(env, kExtendedName, old_extended::kSize) {}

  int Run() {
    Stop end = StartOrResume();
    if (!end && BreakRequested()) {
      log_.Tell(
          "the upgrade is complete: the keyboard break came while it was finishing, "
          "so it ends with exit status 255");
    }
    bool failed = end && (end->kind() == RunEnd::Kind::kTestedFailure ||
                          end->kind() == RunEnd::Kind::kRuntimeError);
    return FinishRun(screen_.console(), end, log_, failed ? advice_ : "");
  }

 private:
  Stop StartOrResume();
  Stop Fresh();
  Stop CopyAndCheck(Copy& copy);

  Env& env_;
  const bool old_layout_;  // the operator says the data is in the old layout
  Screen screen_;
  OperatorLog log_;
  // The board's files stay open, as the board's run time left them, until
  // the run ends.
  RecordFile bases_;
  RecordFile new_extended_;
  RecordFile extended_;
  std::unique_ptr<DirectoryLock> lock_;
  // For the operator, should the run fail once it may have changed the board.
  const char* advice_ = "";
};

Stop Upgrade::StartOrResume() {
  QL_RETURN_IF_STOP(screen_.Say(kBanner));
  QL_RETURN_IF_STOP(screen_.Say(""));
  Status locked = env_.LockDataDirectory(&lock_);
  if (!locked.ok()) return RunEnd::Refused(locked);
  std::string problem;
  QL_STEP(Step(place::kLookAtBoard, "looking at the board's files"),
          CheckBoardNames(env_,
                          {kFileBasesName, kExtendedName, kNewExtendedName,
                           kExtendedBackupName, kJournalName},
                          &problem));
  if (!problem.empty()) {
    return screen_.Report({kNotDataDirectory},
                          Status::Error(dos::kAccessDenied, problem));
  }

  const Step journal_step(place::kJournal);
  Journal journal;
  JournalState state = JournalState::kNone;
  QL_STEP(journal_step, ReadJournal(env_, &journal, &state));
  if (state == JournalState::kValid) {
    advice_ = kRerunAdvice;
    return Recover(env_, bases_, screen_, journal);
  }
  if (state == JournalState::kOldLayout) {
    // No entry can be checked against what that run read.
    QL_RETURN_IF_STOP(
        screen_.Say(Cat(kCannotResume, "qlmemo.jnl is of another version")));
    return RunEnd::Refused(Status::Error(
        dos::kAccessDenied,
        "qlmemo.jnl was written by an earlier version of qlmemo, which did not record "
        "the board, so the interrupted upgrade cannot be checked and nothing more was "
        "re-pointed. Put back the backup taken before the upgrade: fbases.dat, "
        "extended.dat and the directory files; then delete newext.dat and qlmemo.jnl, "
        "and run qlmemo again"));
  }
  if (state == JournalState::kTorn) {
    // Torn while it was written: no entry had been touched yet.
    QL_STEP(journal_step, env_.Remove(kJournalName));
  }
  return Fresh();
}

// The copy reads the whole board and changes nothing of it; the commit
// record is the point of no return. From there on a keyboard break waits
// for the end of the run.
Stop Upgrade::Fresh() {
  QL_RETURN_IF_STOP(screen_.OpenExisting(bases_));
  Copy copy(env_, screen_, extended_, new_extended_);
  QL_RETURN_IF_STOP(copy.Create());
  Stop end = CopyAndCheck(copy);
  bool recorded = false;
  if (!end) {
    end = WriteCommitRecord(env_, copy.read().descriptions, copy.read().board.value(),
                            &recorded);
  }
  if (recorded) advice_ = kRerunAdvice;
  if (end) {
    if (!recorded) copy.Discard(log_);
    return end;
  }
  return Commit(env_, bases_, screen_);
}

Stop Upgrade::CopyAndCheck(Copy& copy) {
  QL_RETURN_IF_STOP(copy.Run(bases_));
  QL_RETURN_IF_STOP(RefuseUpgradedBoard(env_, copy.read(), old_layout_));
  QL_RETURN_IF_STOP(copy.Close(log_));
  return CheckUnchanged(env_, bases_, screen_, copy.read());
}

}  // namespace

int RunQlmemo(Env& env, ConsoleSink& out, ConsoleSink& err) {
  return RunQlmemo(env, out, err, /*old_layout=*/false);
}

int RunQlmemo(Env& env, ConsoleSink& out, ConsoleSink& err, bool old_layout) {
  return Upgrade(env, out, err, old_layout).Run();
}

}  // namespace ql::memo
