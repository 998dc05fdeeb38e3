// The run of qlmemo, in order: look at the board; finish an interrupted
// upgrade if a commit record says there is one; otherwise copy the
// descriptions, check the board, write the commit record and commit.
#include "qlmemo/upgrade.h"

#include <memory>
#include <string>

#include "common/board_check.h"
#include "common/board_names.h"
#include "common/dos_error.h"
#include "common/failure.h"
#include "common/free_space.h"
#include "common/keyboard_break.h"
#include "common/record_file.h"
#include "qlmemo/check.h"
#include "qlmemo/commit.h"
#include "qlmemo/copy.h"
#include "qlmemo/descriptions.h"
#include "qlmemo/journal.h"
#include "qlmemo/places.h"
#include "qlmemo/records.h"
#include "qlmemo/screen.h"
#include "qlmemo/survey.h"

namespace ql::memo {
namespace {

constexpr const char* kTool = "qlmemo";
constexpr const char* kRerunAdvice =
    "the upgrade is part done and nothing is lost: run qlmemo again to complete it";

constexpr const char* kRerunAdviceOnFullDisk =
    "the upgrade is part done and nothing is lost: free space on the disk first, then "
    "run qlmemo again to complete it";
constexpr const char* kFreeSpaceAdvice =
    "nothing was changed: free space on the disk first, then run qlmemo again";
constexpr const char* kFreeSpaceAdviceWithNewFileLeft =
    "the board is as it was: delete newext.dat and free space on the disk, then run "
    "qlmemo again";
constexpr std::string_view kNewFileLeft =
    "the board is as it was, but newext.dat, which this run wrote, is left behind: "
    "delete it";

// `end`, of a run that could not remove the "newext.dat" it wrote: it says
// so where it would say that nothing was changed.
Stop WithNewFileLeft(const RunEnd& end) {
  constexpr std::string_view kUnchanged = "nothing was changed";
  std::string detail = end.why().detail();
  if (size_t at = detail.find(kUnchanged); at != std::string::npos) {
    detail.replace(at, kUnchanged.size(), kNewFileLeft);
  } else {
    detail += "; ";
    detail += kNewFileLeft;
  }
  const Status why = Status::Error(end.why().code(), detail);
  switch (end.kind()) {
    case RunEnd::Kind::kRefused:
      return RunEnd::Refused(why);
    case RunEnd::Kind::kTestedFailure:
      return RunEnd::TestedFailure(why);
    case RunEnd::Kind::kRuntimeError:
      return end.console() ? RunEnd::ConsoleFailed(why, end.place())
                           : RunEnd::RuntimeError(why, end.place());
    case RunEnd::Kind::kCompleted:
    case RunEnd::Kind::kBreak:
      break;
  }
  return end;
}

class Upgrade {
 public:
  // With a `report`, the run only checks: it reads the board, changes
  // nothing and reports what it finds there; its console lines go nowhere.
  Upgrade(Env& env, ConsoleSink& out, ConsoleSink& err, bool old_layout,
          CheckReport* report = nullptr)
      : env_(env),
        old_layout_(old_layout),
        screen_(report ? report->discarded() : out),
        log_(kTool, err),
        report_(report),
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
    const bool part_done = advice_[0] != '\0';
    if (end && end->kind() == RunEnd::Kind::kBreak) {
      if (part_done) {
        log_.Tell("stopped by the keyboard break");
        log_.Tell(advice_);
      } else if (new_file_left_) {
        log_.Tell(Cat("stopped by the keyboard break before the commit: ", kNewFileLeft));
      } else {
        log_.Tell("stopped by the keyboard break before the commit: nothing was changed");
      }
    }
    if (!end && !fresh_.empty() && log_.read_as_written())
      log_.Tell("upgraded " + fresh_);
    std::string advice = advice_;
    if (DiskFull(end)) {
      advice = part_done        ? kRerunAdviceOnFullDisk
               : new_file_left_ ? kFreeSpaceAdviceWithNewFileLeft
                                : kFreeSpaceAdvice;
    }
    bool failed = end && end->kind() != RunEnd::Kind::kCompleted;
    return FinishRun(screen_.console(), end, log_, failed ? advice : "");
  }

  int CheckOnly();

 private:
  Stop StartOrResume();
  Stop Fresh();
  Stop RefuseOldJournal();
  int CheckRecoveryOnly(const Journal& journal);
  Stop CopyAndCheck(Copy& copy, CommitHolds* holds);
  // The survey and the room it finds for "newext.dat".
  Stop Survey(OldDescriptions* old);
  // The room for `descriptions` new records.
  Stop MeasureNewRoom(uint64_t descriptions, Room* room);
  // The entries of every directory file, from the files' sizes; false when
  // one cannot be measured.
  bool EntriesAtMost(uint64_t* entries);
  std::string WhatARunDoes() const;

  Env& env_;
  const bool old_layout_;  // the operator says the data is in the old layout
  Screen screen_;
  OperatorLog log_;
  CheckReport* report_;  // the check's findings; null in a real run
  // The board's files stay open, as the board's run time left them, until
  // the run ends.
  RecordFile bases_;
  RecordFile new_extended_;
  RecordFile extended_;
  std::unique_ptr<DirectoryLock> lock_;
  // For the operator, should the run fail once it may have changed the board.
  const char* advice_ = "";
  bool new_file_left_ = false;  // a "newext.dat" that the run could not remove
  BoardSize size_;              // what the survey or the copy counted
  std::string fresh_;           // what a fresh run did: bases, entries, descriptions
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
    Recovery left = Recovery::kRemoveRecord;
    Stop end = Recover(env_, bases_, screen_, journal, &left);
    // The refusal says what to do instead; a rerun would refuse again.
    if (left == Recovery::kCannotFinish) advice_ = "";
    return end;
  }
  if (state == JournalState::kOldLayout) return RefuseOldJournal();
  if (state == JournalState::kTorn) {
    // Torn while it was written: no entry had been touched yet.
    QL_STEP(journal_step, env_.Remove(kJournalName));
  }
  return Fresh();
}

// A commit record of the first layout, which kept only the count: no entry
// can be checked against what that run read.
Stop Upgrade::RefuseOldJournal() {
  QL_RETURN_IF_STOP(screen_.Say(Cat(kCannotResume, "qlmemo.jnl is of another version")));
  return RunEnd::Refused(Status::Error(
      dos::kAccessDenied,
      "qlmemo.jnl was written by an earlier version of qlmemo, which did not record "
      "the board, so the interrupted upgrade cannot be checked and nothing more was "
      "re-pointed. Put back the backup taken before the upgrade: fbases.dat, "
      "extended.dat and the directory files; then delete newext.dat and qlmemo.jnl, "
      "and run qlmemo again"));
}

// The copy reads the whole board and changes nothing of it; the commit
// record is the point of no return. From there on a keyboard break waits
// for the end of the run.
Stop Upgrade::Fresh() {
  QL_RETURN_IF_STOP(screen_.OpenExisting(bases_));
  QL_RETURN_IF_STOP(Survey(nullptr));
  Copy copy(env_, screen_, extended_, new_extended_);
  QL_RETURN_IF_STOP(copy.Create());
  CommitHolds holds;  // to the end of the commit
  Stop end = CopyAndCheck(copy, &holds);
  if (!end) end = HoldRenamedFiles(env_, &holds);
  bool recorded = false;
  if (!end) {
    end = WriteCommitRecord(env_, copy.read().descriptions, copy.read().board.value(),
                            &recorded);
  }
  if (recorded) advice_ = kRerunAdvice;
  if (end) {
    holds.clear();  // "newext.dat" among them
    if (!recorded && !copy.Discard(log_)) {
      new_file_left_ = true;
      return WithNewFileLeft(*end);
    }
    return end;
  }
  QL_RETURN_IF_STOP(Commit(env_, bases_, screen_));
  size_ = {copy.read().bases.size(), copy.read().entries, copy.read().descriptions};
  fresh_ = WhatARunDoes();
  return {};
}

std::string Upgrade::WhatARunDoes() const {
  return std::to_string(size_.bases) + (size_.bases == 1 ? " base, " : " bases, ") +
         std::to_string(size_.entries) +
         (size_.entries == 1 ? " entry, " : " entries, ") +
         std::to_string(size_.descriptions) +
         (size_.descriptions == 1 ? " description" : " descriptions") +
         "; the old descriptions are kept as extended.bak";
}

// A count of the descriptions before the copy, so that a "newext.dat" that
// cannot fit is refused before it is begun. In a run, whatever the count
// cannot read is left for the copy to meet and report, as it always has; the
// count is then short, and a full disk is met as any failed write is.
Stop Upgrade::Survey(OldDescriptions* old) {
  // A description for every entry is the most "newext.dat" can take: where
  // the disk has room for that, no walk over the board need count them.
  Room room;
  uint64_t entries = 0;
  if (report_ == nullptr && EntriesAtMost(&entries)) {
    QL_RETURN_IF_STOP(MeasureNewRoom(entries, &room));
    if (room.fits()) return {};
  }
  Stop surveyed = SurveyBoard(env_, bases_, screen_, old, report_, &size_);
  if (surveyed && surveyed->kind() == RunEnd::Kind::kBreak) return surveyed;
  if (surveyed) {
    if (report_) report_->Problem(surveyed->why().detail());
    return {};
  }
  QL_RETURN_IF_STOP(MeasureNewRoom(size_.descriptions, &room));
  if (room.fits()) {
    if (report_) report_->Note(DescribeRoom("the new extended.dat", room));
    return {};
  }
  return RefusedUnchanged(NoRoom("the new extended.dat", room));
}

Stop Upgrade::MeasureNewRoom(uint64_t descriptions, Room* room) {
  // "newext.dat" is emptied when it is created: a leftover's room is the run's.
  uint64_t freed = 0;
  RecordFile leftover(env_, kNewExtendedName, extended::kSize);
  if (leftover.Open().ok()) {
    leftover.Bytes(&freed).IgnoreError();
    leftover.Close().IgnoreError();
  }
  return Step(place::kMeasureRoom, "asking how much the disk has free")(
      MeasureRoom(env_, kNewExtendedName, descriptions * extended::kSize, freed, room));
}

// Whatever cannot be read here is left for the survey, and then the copy,
// to meet and report as they always have.
bool Upgrade::EntriesAtMost(uint64_t* entries) {
  *entries = 0;
  if (!bases_.Seek(0).ok()) return false;
  uint8_t base[file_base::kSize];
  for (;;) {
    bool at_end = false;
    if (!bases_.AtEnd(&at_end).ok()) return false;
    if (at_end) return true;
    std::string name;
    if (!bases_.Read(base).ok() || !DirFileName(base, &name).ok()) return false;
    RecordFile dir(env_, name, dir_entry::kSize);
    uint64_t records = 0;
    if (!dir.Open().ok() || !dir.Size(&records).ok() || !dir.Close().ok()) return false;
    *entries += records;
  }
}

// The run's checks, each made and none acted on. Where the run would stop
// at a problem, the check notes it and looks at the rest.
int Upgrade::CheckOnly() {
  bool broken = false;
  // Whether a check passed; a problem is reported, and a break ends the check.
  auto ok = [this, &broken](Stop stop) {
    if (!stop) return true;
    if (stop->kind() == RunEnd::Kind::kBreak) {
      broken = true;
    } else {
      report_->Problem(stop->why().detail());
    }
    return false;
  };
  Status locked = env_.LockDataDirectoryToCheck(&lock_);
  if (!locked.ok()) ok(RunEnd::Refused(locked));
  std::string problem;
  if (ok(Step(place::kLookAtBoard, "looking at the board's files")(
          CheckBoardNames(env_,
                          {kFileBasesName, kExtendedName, kNewExtendedName,
                           kExtendedBackupName, kJournalName},
                          &problem))) &&
      !problem.empty()) {
    report_->Problem(problem);
  }
  Journal journal;
  JournalState state = JournalState::kNone;
  if (ok(Step(place::kJournal)(ReadJournal(env_, &journal, &state))) &&
      state == JournalState::kValid) {
    return CheckRecoveryOnly(journal);
  }
  if (state == JournalState::kOldLayout) {
    ok(RefuseOldJournal());
    if (broken) return FinishRun(screen_.console(), RunEnd::Break(), log_);
    return report_->Finish("");
  }
  if (state == JournalState::kTorn) {
    report_->Note("qlmemo.jnl was torn before any entry was changed: a run removes it");
  }
  if (ok(screen_.OpenExisting(bases_))) {
    uint64_t old_records = 0;
    BoardRead read;
    const bool old_open = ok(screen_.OpenExisting(extended_)) &&
                          ok(Step(place::kReadOld)(extended_.Size(&old_records))) &&
                          ok(Step(place::kReadOld)(extended_.Bytes(&read.old_bytes)));
    // The hold that a run takes before its commit, tried and let go; the
    // directory files are held through their opens, which the survey makes.
    if (old_open) {
      std::unique_ptr<FileHold> hold;
      Status held = env_.HoldForChange(kExtendedName, Change::kRename, &hold);
      if (!held.ok()) report_->Problem(held.detail());
    }
    if (old_open && read.old_bytes % old_extended::kSize != 0) {
      report_->Note("extended.dat ends in a partial record of " +
                    std::to_string(read.old_bytes % old_extended::kSize) +
                    " bytes, which no entry can point at");
    }
    read.layout = LayoutEvidence(read.old_bytes);
    RecordFile as_new(env_, kExtendedName, extended::kSize);
    const bool weigh = old_open && (!read.layout.WantsNewReading() ||
                                    ok(Step(place::kReadOld)(as_new.Open())));
    OldDescriptions old{extended_, as_new, old_records, read.layout};
    ok(Survey(weigh ? &old : nullptr));
    if (old_open && !broken) {
      ReportOwnerAndMode(env_, *report_, kExtendedName, "the new extended.dat");
    }
    read.descriptions = size_.descriptions;
    if (weigh && !broken) ok(RefuseUpgradedBoard(env_, read, old_layout_));
  }
  if (broken) return FinishRun(screen_.console(), RunEnd::Break(), log_);
  return report_->Finish("A run would upgrade " + WhatARunDoes() + ".");
}

// The recovery's own checks, made and not acted on: whether a run would
// finish the interrupted upgrade, and what it has left to do.
int Upgrade::CheckRecoveryOnly(const Journal& journal) {
  Recovery left = Recovery::kRemoveRecord;
  Stop checked = CheckRecovery(env_, bases_, screen_, journal, &left);
  if (checked && checked->kind() == RunEnd::Kind::kBreak) {
    return FinishRun(screen_.console(), checked, log_);
  }
  // Only where a run would complete it does the note say so.
  report_->Note(
      checked ? "qlmemo.jnl says an upgrade was interrupted after it began to change the "
                "board"
              : "qlmemo.jnl says an upgrade was interrupted after it began to change the "
                "board: a run completes it (give it the drive variables of the run that "
                "began it)");
  if (checked) {
    report_->Problem("a run would refuse to go on: " + checked->why().detail());
    return report_->Finish("");
  }
  switch (left) {
    case Recovery::kRepointAndSwap:
      return report_->Finish(
          "A run would complete the interrupted upgrade: re-point the entries not yet "
          "re-pointed, keep extended.dat as extended.bak and put newext.dat in its "
          "place.");
    case Recovery::kSecondRename:
      return report_->Finish(
          "A run would complete the interrupted upgrade: put newext.dat in the place of "
          "extended.dat, kept as extended.bak already.");
    case Recovery::kRemoveRecord:
    case Recovery::kCannotFinish:  // reported above
      break;
  }
  return report_->Finish(
      "A run would complete the interrupted upgrade, which is done but for the removal "
      "of qlmemo.jnl.");
}

Stop Upgrade::CopyAndCheck(Copy& copy, CommitHolds* holds) {
  QL_RETURN_IF_STOP(copy.Run(bases_));
  QL_RETURN_IF_STOP(RefuseUpgradedBoard(env_, copy.read(), old_layout_));
  QL_RETURN_IF_STOP(copy.Close(log_));
  return CheckUnchanged(env_, bases_, screen_, copy.read(), holds);
}

}  // namespace

int RunQlmemo(Env& env, ConsoleSink& out, ConsoleSink& err) {
  return RunQlmemo(env, out, err, /*old_layout=*/false);
}

int RunQlmemo(Env& env, ConsoleSink& out, ConsoleSink& err, bool old_layout) {
  return Upgrade(env, out, err, old_layout).Run();
}

int CheckQlmemo(Env& env, ConsoleSink& out, ConsoleSink& err) {
  return CheckQlmemo(env, out, err, /*old_layout=*/false);
}

int CheckQlmemo(Env& env, ConsoleSink& out, ConsoleSink& err, bool old_layout) {
  CheckReport report(kTool, out);
  return Upgrade(env, out, err, old_layout, &report).CheckOnly();
}

}  // namespace ql::memo
