// The run of qlmemo, in order (Upgrade::Steps): look at the board; finish
// an interrupted upgrade if a commit record says there is one; otherwise
// copy the descriptions, check the board, write the commit record and
// commit. --check takes the same steps.
#include "qlmemo/upgrade.h"

#include <memory>
#include <string>

#include "common/board_check.h"
#include "common/dos_error.h"
#include "common/failure.h"
#include "common/free_space.h"
#include "common/keyboard_break.h"
#include "common/plural.h"
#include "common/record_file.h"
#include "common/upgrade_mark.h"
#include "qlmemo/check.h"
#include "qlmemo/commit.h"
#include "qlmemo/copy.h"
#include "qlmemo/descriptions.h"
#include "qlmemo/file_sum.h"
#include "qlmemo/journal.h"
#include "qlmemo/places.h"
#include "qlmemo/records.h"
#include "qlmemo/screen.h"
#include "qlmemo/survey.h"
#include "qlmemo/undo.h"
#include "qlmemo/undo_record.h"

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
    "the board is as it was: delete newext.dat and newext.ptr and free space on the "
    "disk, then run qlmemo again";
constexpr std::string_view kNewFileLeft =
    "the board is as it was, but newext.dat and newext.ptr, which this run wrote, are "
    "left behind: delete them";

// `end`, of a run that could not remove the "newext.dat" it wrote: it says
// so where it would say that nothing was changed.
Stop WithNewFileLeft(const Outcome& end) {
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
    case Outcome::Kind::kRefused:
      return Outcome::Refused(why);
    case Outcome::Kind::kTestedFailure:
      return Outcome::TestedFailure(why);
    case Outcome::Kind::kRuntimeError:
      return end.console() ? Outcome::ConsoleFailed(why, end.place())
                           : Outcome::RuntimeError(why, end.place());
    case Outcome::Kind::kCompleted:
    case Outcome::Kind::kBreak:
      break;
  }
  return end;
}

// How far a run has got, for what the operator is told should it fail.
enum class Reached {
  kNothingChanged,  // a failure leaves the board as it was
  kCommitRecord,    // the commit record may be on the disk: a rerun completes it
  // A commit record is there, but the board cannot be finished as it stands:
  // the refusal says what to do instead, and a rerun would refuse again.
  kCannotFinish,
};

class Upgrade {
 public:
  // With a `report`, the run only checks: it takes the same steps, reports
  // each refusal and goes on, and writes nothing; its console lines go
  // nowhere.
  Upgrade(Env& env, ConsoleSink& out, ConsoleSink& err, bool old_layout,
          CheckReport* report = nullptr)
      : env_(env),
        old_layout_(old_layout),
        screen_(report ? report->discarded() : out),
        log_(kTool, err),
        gate_(report ? Gate(*report) : Gate()),
        bases_(env, kFileBasesName, file_base::kSize),
        new_extended_(env, kNewExtendedName, extended::kSize),
        extended_(env, kExtendedName, old_extended::kSize),
        copy_(env, screen_, extended_, new_extended_) {}

  int Run() {
    Stop end = Steps();
    holds_.clear();
    if (gate_.checking()) return FinishCheck(end);
    // The holds, "newext.dat" among them, are let go before it is removed.
    if (end && created_ && reached_ == Reached::kNothingChanged && !copy_.Discard(log_)) {
      new_file_left_ = true;
      end = WithNewFileLeft(*end);
    }
    if (!end && BreakRequested()) {
      log_.Tell(
          "the upgrade is complete: the keyboard break came while it was finishing, "
          "so it ends with exit status 255");
    }
    const bool part_done = reached_ == Reached::kCommitRecord;
    if (end && end->kind() == Outcome::Kind::kBreak) {
      if (part_done) {
        log_.Tell("stopped by the keyboard break");
        log_.Tell(kRerunAdvice);
      } else if (new_file_left_) {
        log_.Tell(Cat("stopped by the keyboard break before the commit: ", kNewFileLeft));
      } else {
        log_.Tell("stopped by the keyboard break before the commit: nothing was changed");
      }
    }
    if (!end && !recovering_ && log_.read_as_written())
      log_.Tell("upgraded " + WhatARunDoes());
    std::string advice = part_done ? kRerunAdvice : "";
    if (DiskFull(end)) {
      advice = part_done        ? kRerunAdviceOnFullDisk
               : new_file_left_ ? kFreeSpaceAdviceWithNewFileLeft
                                : kFreeSpaceAdvice;
    }
    bool failed = end && end->kind() != Outcome::Kind::kCompleted;
    return FinishRun(screen_.console(), end, log_, failed ? advice : "");
  }

 private:
  Stop Steps();
  Stop RefuseUnfinishedUndo();
  Stop ReadCommitRecord();
  Stop RefuseMarked();
  Stop Recover();
  Stop RemoveTornRecord();
  Stop RefuseNoRoom();
  Stop CreateNew();
  Stop OpenOld();
  Stop CopyDescriptions();
  Stop CloseNew();
  Stop CheckBoard();
  Stop HoldFiles();
  Stop WriteCommitRecord();
  int FinishCheck(const Stop& end);
  // The room for `descriptions` new records.
  Stop MeasureNewRoom(uint64_t descriptions, Room* room);
  // The copy's reading in a check: every description looked at and weighed,
  // none written.
  Stop SurveyOld();
  const BoardRead& read() const { return gate_.checking() ? surveyed_ : copy_.read(); }
  std::string WhatARunDoes() const;
  // The counts that the mark of the upgrade records.
  std::string WhatWasUpgraded() const;

  Env& env_;
  const bool old_layout_;  // the operator says the data is in the old layout
  Screen screen_;
  OperatorLog log_;
  const Gate gate_;
  // The board's files stay open, as the board's run time left them, until
  // the run ends.
  RecordFile bases_;
  RecordFile new_extended_;
  RecordFile extended_;
  Copy copy_;
  std::unique_ptr<DirectoryLock> lock_;
  Journal journal_;
  JournalState journal_state_ = JournalState::kNone;
  bool recovering_ = false;  // a commit record was found: the run completes it
  Recovery left_ = Recovery::kRemoveRecord;  // what the recovery has to do
  bool created_ = false;                     // "newext.dat" was created by this run
  bool old_open_ = false;                    // "extended.dat" is open and measured
  bool weighed_ = false;                     // every landing of a pointer is weighed
  bool new_file_left_ = false;  // a "newext.dat" that the run could not remove
  CommitHolds holds_;           // to the end of the commit
  Reached reached_ = Reached::kNothingChanged;
  BoardRead surveyed_;  // what a check read of the board
  BoardSize size_;      // what the survey or the copy counted
};

// The run, in order. The copy reads the whole board and changes nothing of
// it; the commit record is the point of no return, and from there on a
// keyboard break waits for the end of the run. A check takes the same
// steps: its gate reports each refusal and lets it go on, and it ends where
// the run would write its commit record, having written nothing.
Stop Upgrade::Steps() {
  QL_TRY(screen_.Say(kBanner));
  QL_TRY(screen_.Say(""));
  QL_TRY(LockBoard(env_, gate_, &lock_));
  QL_TRY(RefuseNotDataDirectory(env_, screen_, gate_));
  QL_TRY(RefuseUnfinishedUndo());
  QL_TRY(ReadCommitRecord());
  if (journal_state_ == JournalState::kValid) return Recover();
  QL_TRY(gate_.Pass(RefuseMarked()));
  QL_TRY(RemoveTornRecord());
  QL_TRY(screen_.OpenExisting(bases_));
  QL_TRY(gate_.Pass(RefuseNoRoom()));
  QL_TRY(CreateNew());
  QL_TRY(OpenOld());
  if (old_open_) {
    QL_TRY(gate_.Pass(RefuseEmptyBases(bases_, read().old_bytes, screen_)));
  }
  QL_TRY(CopyDescriptions());
  if (weighed_) QL_TRY(gate_.Pass(RefuseUpgradedBoard(env_, read(), old_layout_)));
  QL_TRY(CloseNew());
  QL_TRY(CheckBoard());
  QL_TRY(HoldFiles());
  if (gate_.checking()) return {};
  QL_TRY(WriteCommitRecord());
  size_ = {copy_.read().bases.size(), copy_.read().entries, copy_.read().descriptions};
  QL_TRY(FailurePlace(place::kJournal)(
      WriteUpgradeMark(env_, kQlmemoMark, WhatWasUpgraded())));
  // The view of "extended.dat" is gone before the file is renamed.
  QL_TRY(Commit(env_, bases_, screen_, [this] { copy_.ViewGone(); }));
  return {};
}

// An undo stopped after its commit record has pointed some entries back at
// old records: only the undo can finish it.
Stop Upgrade::RefuseUnfinishedUndo() {
  bool undoing = false;
  QL_TRY(
      gate_.Pass(FailurePlace(place::kJournal)(env_.Exists(kUndoJournalName, &undoing))));
  if (!undoing) return {};
  return gate_.Pass(Outcome::Refused(Status::Error(
      dos::kAccessDenied,
      "qlmemo.unj says an undo of the upgrade was interrupted: run qlmemo --undo again "
      "to complete it; nothing was changed")));
}

Stop Upgrade::ReadCommitRecord() {
  return gate_.Pass(
      FailurePlace(place::kJournal)(ReadJournal(env_, &journal_, &journal_state_)));
}

// The mark of an upgrade, with no commit record: the board is upgraded,
// whatever its files hold. Beside a "newext.dat" and no "extended.bak" it is
// the mark of an upgrade that was stopped in its commit and whose commit
// record was deleted since: some entries may point at new records already,
// and a fresh copy would read them as old ones.
Stop Upgrade::RefuseMarked() {
  bool marked = false;
  std::string when;
  QL_TRY(FailurePlace(place::kLookAtBoard, "looking at the board's files")(
      FindUpgradeMark(env_, kQlmemoMark, &marked, &when)));
  if (!marked) return {};
  bool new_there = false, backup_there = false;
  QL_TRY(FailurePlace(place::kLookAtBoard, "looking at the board's files")(
      env_.Exists(kNewExtendedName, &new_there)));
  QL_TRY(FailurePlace(place::kLookAtBoard, "looking at the board's files")(
      env_.Exists(kExtendedBackupName, &backup_there)));
  std::string why = RefusedByMark(kQlmemoMark, when);
  if (new_there && !backup_there) {
    why = std::string(kQlmemoMark.name) +
          " says that an upgrade of this board began, and its commit record, " +
          kJournalName +
          ", is gone: the upgrade was stopped while it re-pointed the entries, and some "
          "may point at new records already; nothing was changed. Put back the backup "
          "taken before the upgrade: fbases.dat, extended.dat and the directory files; "
          "then delete newext.dat, newext.ptr or extptr.bak, and " +
          kQlmemoMark.name + ", and run qlmemo again";
  }
  return Outcome::RuntimeError(Status::Error(dos::kAccessDenied, why), place::kRenameOld);
}

// A commit record is there: an earlier run was stopped after it had begun
// to change the board, and this run completes it. A check finds how far
// the earlier run got, and whether the files the recovery renames and
// rewrites can be so.
Stop Upgrade::Recover() {
  recovering_ = true;
  reached_ = Reached::kCommitRecord;
  if (!gate_.checking()) QL_TRY(screen_.Say(kResuming));
  Stop refused = CheckRecovery(env_, bases_, screen_, journal_, &left_, &size_);
  if (left_ == Recovery::kCannotFinish) reached_ = Reached::kCannotFinish;
  if (refused && refused->kind() == Outcome::Kind::kBreak) return refused;
  if (gate_.checking()) {
    // Only where a run would complete it does the note say so.
    gate_.report().Note(
        refused ? "qlmemo.jnl says an upgrade was interrupted after it began to change "
                  "the board"
                : "qlmemo.jnl says an upgrade was interrupted after it began to change "
                  "the board: a run completes it (give it the drive variables of the run "
                  "that began it)");
    if (refused) {
      return gate_.Pass(
          Outcome::Refused(WhileDoing("a run would refuse to go on", refused->why())));
    }
    // The names the recovery changes are those of the DATA directory.
    std::unique_ptr<FileHold> hold;
    Status held = env_.HoldForChange(kJournalName, Change::kRename, &hold);
    if (!held.ok()) gate_.report().Problem(held.detail());
    return {};
  }
  QL_TRY(refused);
  // Stopped while re-pointing: the mark may be missing or torn, as the run
  // may have stopped while it wrote it. It is written again first, as in a
  // run, from the walk that found the board unchanged. Past the re-pointing
  // it is whole on the disk.
  if (left_ == Recovery::kRepointAndSwap) {
    QL_TRY(FailurePlace(place::kJournal)(
        WriteUpgradeMark(env_, kQlmemoMark, WhatWasUpgraded())));
  }
  return CompleteRecovery(env_, bases_, screen_, left_);
}

// Torn while it was written: no entry had been touched yet.
Stop Upgrade::RemoveTornRecord() {
  if (journal_state_ != JournalState::kTorn) return {};
  if (gate_.checking()) {
    gate_.report().Note(
        "qlmemo.jnl was torn before any entry was changed: a run removes it");
    return {};
  }
  return FailurePlace(place::kJournal)(env_.Remove(kJournalName));
}

// A count of the descriptions before the copy, so that a "newext.dat" that
// cannot fit is refused before it is begun. Whatever the count cannot read
// is left for the copy to meet and report; the count is then short, and a
// full disk is met as any failed write is.
Stop Upgrade::RefuseNoRoom() {
  // A description for every entry is the most "newext.dat" can take: where
  // the disk has room for that, no walk over the board need count them.
  Room room;
  uint64_t entries = 0;
  if (EntriesAtMost(env_, bases_, screen_, &entries)) {
    QL_TRY(MeasureNewRoom(entries, &room));
    if (room.fits()) return {};
  }
  BoardSize counted;
  Stop surveyed = SurveyBoard(env_, bases_, screen_, nullptr, nullptr, &counted);
  if (surveyed) return surveyed->kind() == Outcome::Kind::kBreak ? surveyed : Stop();
  QL_TRY(MeasureNewRoom(counted.descriptions, &room));
  if (room.fits()) return {};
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
  return FailurePlace(place::kMeasureRoom, "asking how much the disk has free")(
      MeasureRoom(env_, kNewExtendedName, descriptions * extended::kSize, freed, room));
}

// A check creates nothing: whether the DATA directory takes new names is
// asked with the holds of the files the commit renames (HoldFiles).
Stop Upgrade::CreateNew() {
  if (gate_.checking()) return {};
  Stop made = copy_.Create();
  // "newext.dat" made, "extptr.bak" not: the stop removes what was made.
  created_ = !made || new_extended_.is_open();
  return made;
}

Stop Upgrade::OpenOld() {
  if (!gate_.checking()) {
    QL_TRY(copy_.OpenOld());
    old_open_ = true;
    return {};
  }
  uint64_t old_records = 0;
  Stop opened = screen_.OpenExisting(extended_);
  if (!opened) opened = FailurePlace(place::kReadOld)(extended_.Size(&old_records));
  if (!opened)
    opened = FailurePlace(place::kReadOld)(extended_.Bytes(&surveyed_.old_bytes));
  old_open_ = !opened;
  return gate_.Pass(opened);
}

Stop Upgrade::CopyDescriptions() {
  if (gate_.checking()) return SurveyOld();
  QL_TRY(copy_.Run(bases_));
  weighed_ = true;
  return {};
}

Stop Upgrade::SurveyOld() {
  CheckReport& report = gate_.report();
  uint64_t old_records = surveyed_.old_bytes / old_extended::kSize;
  if (old_open_ && surveyed_.old_bytes % old_extended::kSize != 0) {
    report.Note("extended.dat ends in a partial record of " +
                std::to_string(surveyed_.old_bytes % old_extended::kSize) +
                " bytes, which no entry can point at");
  }
  surveyed_.layout = LayoutEvidence(surveyed_.old_bytes);
  RecordFile as_new(env_, kExtendedName, extended::kSize);
  bool weigh = old_open_;
  if (weigh && surveyed_.layout.WantsNewReading()) {
    Status opened = as_new.Open();
    if (!opened.ok()) {
      report.Problem(opened.detail());
      weigh = false;
    }
  }
  OldDescriptions old{extended_, as_new, old_records, surveyed_.layout};
  Stop surveyed =
      SurveyBoard(env_, bases_, screen_, weigh ? &old : nullptr, &report, &size_);
  if (surveyed && surveyed->kind() == Outcome::Kind::kBreak) return surveyed;
  if (surveyed) report.Problem(surveyed->why().detail());
  surveyed_.descriptions = size_.descriptions;
  weighed_ = weigh;
  return {};
}

// In a check: what the new file will need and get, where the run makes it.
Stop Upgrade::CloseNew() {
  if (!gate_.checking()) return copy_.Close(log_);
  if (!old_open_) return {};
  Room room;
  Stop measured = MeasureNewRoom(size_.descriptions, &room);
  if (!measured && room.fits()) {
    gate_.report().Note(DescribeRoom("the new extended.dat", room));
  }
  ReportOwnerAndMode(env_, gate_.report(), kExtendedName, kNewExtendedName,
                     "the new extended.dat");
  return {};
}

// Nothing has changed in a check: the board is as its survey read it.
Stop Upgrade::CheckBoard() {
  if (gate_.checking()) return {};
  Stop checked =
      CheckUnchanged(env_, bases_, screen_, copy_.read(), copy_.pool(), &holds_);
  copy_.LetGoOfView();
  return checked;
}

// A check only tries the hold that the run takes of the file there already,
// and lets go; the directory files are held through their opens, which the
// survey made.
Stop Upgrade::HoldFiles() {
  if (!gate_.checking()) {
    QL_TRY(HoldRenamedFiles(env_, &holds_));
    return RefuseKeptPointers(env_);
  }
  if (!old_open_) return {};
  std::unique_ptr<FileHold> hold;
  Status held = env_.HoldForChange(kExtendedName, Change::kRename, &hold);
  if (!held.ok()) gate_.report().Problem(held.detail());
  return gate_.Pass(RefuseKeptPointers(env_));
}

Stop Upgrade::WriteCommitRecord() {
  // "newext.dat" is complete and closed: its checksum lets a rerun tell it
  // was not changed meanwhile, as the copy's does of "extended.dat".
  FileSum written;
  if (copy_.written()) {
    written = *copy_.written();
  } else {
    QL_TRY(FailurePlace(place::kCloseNew, "reading newext.dat again")(
        SumWholeFile(env_, kNewExtendedName, &written)));
  }
  const Journal journal{copy_.read().descriptions, copy_.read().board.value(), true,
                        copy_.read().extended.sum.value(), written.sum.value()};
  bool recorded = false;
  Stop end = ::ql::memo::WriteCommitRecord(env_, journal, &recorded);
  if (recorded) reached_ = Reached::kCommitRecord;
  return end;
}

int Upgrade::FinishCheck(const Stop& end) {
  CheckReport& report = gate_.report();
  if (end && end->kind() == Outcome::Kind::kBreak) {
    return FinishRun(screen_.console(), end, log_);
  }
  if (end) report.Problem(end->why().detail());
  if (!recovering_) return report.Finish("A run would upgrade " + WhatARunDoes() + ".");
  switch (left_) {
    case Recovery::kRepointAndSwap:
      return report.Finish(
          "A run would complete the interrupted upgrade: re-point the entries not yet "
          "re-pointed, keep extended.dat as extended.bak and put newext.dat in its "
          "place.");
    case Recovery::kSecondRename:
      return report.Finish(
          "A run would complete the interrupted upgrade: put newext.dat in the place of "
          "extended.dat, kept as extended.bak already.");
    case Recovery::kRemoveRecord:
    case Recovery::kCannotFinish:  // reported above
      break;
  }
  return report.Finish(
      "A run would complete the interrupted upgrade, which is done but for the removal "
      "of qlmemo.jnl.");
}

std::string Upgrade::WhatARunDoes() const {
  return CountOf(size_.bases, "base", "bases") + ", " +
         CountOf(size_.entries, "entry", "entries") + ", " +
         CountOf(size_.descriptions, "description", "descriptions") +
         "; the old descriptions are kept as extended.bak";
}

std::string Upgrade::WhatWasUpgraded() const {
  return CountOf(size_.bases, "base", "bases") + ", " +
         CountOf(size_.entries, "entry", "entries") + ", " +
         CountOf(size_.descriptions, "description", "descriptions");
}

}  // namespace

int RunQlmemo(Env& env, ConsoleSink& out, ConsoleSink& err, const CommandLine& line) {
  if (line.undo) {
    if (!line.check) return RunUndo(env, out, err, nullptr, line.cut_lines);
    CheckReport report(kTool, out);
    return RunUndo(env, out, err, &report, line.cut_lines);
  }
  if (!line.check) return Upgrade(env, out, err, line.old_layout).Run();
  CheckReport report(kTool, out);
  return Upgrade(env, out, err, line.old_layout, &report).Run();
}

}  // namespace ql::memo
