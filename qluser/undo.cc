/*
 * Puts a converted board back into the old layout. Start works out from the files present whether
 * to begin an undo, resume one or just tidy up after one. UndoFrom then plans without writing,
 * refuses what cannot be carried back, writes QLUNDO.TMP unless USERS.OLD can return as it is,
 * holds the files and commits by two renames. The file names on disk are the record of progress,
 * so a later run can pick up a stopped undo. A check takes the same path, but turns refusals into
 * reported problems and ends before the first change.
 */
#include "qluser/undo.h"

#include <memory>
#include <string>
#include <vector>

#include "common/board_check.h"
#include "common/board_names.h"
#include "common/dos_error.h"
#include "common/failure.h"
#include "common/free_space.h"
#include "common/keyboard_break.h"
#include "common/upgrade_mark.h"
#include "qluser/places.h"
#include "qluser/records.h"
#include "qluser/undo_walk.h"

namespace ql::user {
namespace {

constexpr char kTool[] = "qluser";

std::string Users(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " user" : " users");
}

std::string Records(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
}

// Adds the promise that nothing was changed, so it may be used just where the board stands as the
// run found it. UndoFrom builds its own outcome where it has renamed a file back or tried to.
Stop Refuse(const std::string& why) {
  return Outcome::Refused(
      Status::Error(dos::kAccessDenied, why + "; nothing was changed"));
}

struct BoardFiles {
  bool users = false;            // USERS.DAT
  bool users_old = false;        // USERS.OLD
  bool kept_new = false;         // USERS.NEW
  bool undo_temp = false;        // QLUNDO.TMP
  bool conversion_temp = false;  // QLUSER.TMP
};

Status FindBoardFiles(Env& env, BoardFiles* files) {
  QL_TRY(env.Exists(kUsersName, &files->users));
  QL_TRY(env.Exists(kUsersOldName, &files->users_old));
  QL_TRY(env.Exists(kKeptNewName, &files->kept_new));
  QL_TRY(env.Exists(kUndoTempName, &files->undo_temp));
  return env.Exists(kTempName, &files->conversion_temp);
}

// How far an undo has got.
enum class Stage {
  kNoneRenamed,    // USERS.DAT is the new file
  kNewKept,        // USERS.DAT renamed to USERS.NEW
  kUndoneInPlace,  // the old-layout file is USERS.DAT
};

// One object serves one run or one check. The planning pass fills tally_, which the refusals, the
// write, the commit and the closing message all read; advice_ and committed_ carry what Run needs
// to word the end.
class Undoing {
 public:
  // A null `report` means a real run. Otherwise the pointer is kept, so the report has to outlive
  // this object.
  Undoing(Env& env, ConsoleSink& out, ConsoleSink& err, bool random_texts,
          CheckReport* report = nullptr)
      : env_(env),
        console_(report ? report->discarded() : out, Console::OnBreak::kIgnore),
        log_(kTool, err),
        report_(report),
        gate_(report ? Gate(*report) : Gate()),
        random_texts_(random_texts) {}

  // A break means two different things to the operator, and committed_ decides which is told:
  // before the old-layout file is in place the undo did not happen, after it the undo stands
  // although the exit status is that of a break.
  int Run() {
    Stop end = Start();
    if (end && end->kind() == Outcome::Kind::kBreak) {
      log_.Tell(committed_ ? "the undo is complete: the keyboard break came while it "
                             "was finishing, so it ends with exit status 255"
                           : "stopped by the keyboard break before the commit of the "
                             "undo: nothing was changed");
      // Advice can accompany a break when an earlier undo's commit is still pending: USERS.DAT is
      // then missing, and the operator has to run the undo again.
      if (!committed_ && !advice_.empty()) log_.Tell(advice_);
    }
    return FinishRun(console_, end, log_, advice_);
  }

  // A stop other than a break becomes one more problem in the report, and the report is still
  // finished with would_do_.
  int CheckOnly() {
    Stop end = Start();
    if (end) {
      if (end->kind() == Outcome::Kind::kBreak) return FinishRun(console_, end, log_);
      report_->Problem(end->why().detail());
    }
    return report_->Finish(would_do_);
  }

 private:
  Stop Start();
  Stop UndoFrom(Stage start, const BoardFiles& files);
  std::vector<std::string> Refusals(const std::string& new_name) const;
  Stop WriteUndone(const std::string& new_name, Stage start, bool had_temp);
  Stop HoldFiles(const std::string& new_name, bool exact,
                 std::vector<std::unique_ptr<FileHold>>* holds);
  Stop Commit(Stage start, bool exact, std::vector<std::unique_ptr<FileHold>>* holds);
  Stop FinishRemovingOld();
  Stop FinishExact();
  Stop FinishByRemoving(const std::string& leftover, const std::string& done);
  Stage WalkBack(Stage stage, Stage start);
  void Discard();
  std::string Done(bool exact) const;

  void Tell(const std::string& text) {
    if (report_) {
      report_->Note(text);
    } else {
      log_.Tell(text);
    }
  }
  // A user that makes the undo refuse: each its own problem in a check.
  void TellRefused(const std::string& text) {
    if (report_) {
      report_->Problem(text);
    } else {
      log_.Tell(text);
    }
  }

  Env& env_;
  Console console_;
  OperatorLog log_;
  // Null in a real run; set, it also marks the run as a check.
  CheckReport* report_;
  Gate gate_;  // a check's reports each refusal; a run's stops at it
  bool random_texts_;
  // Kept as a member so that the lock lasts from Start to the end of the object.
  std::unique_ptr<DirectoryLock> lock_;
  // What the planning pass counted and read; WriteUndone later replaces its record of the old
  // file.
  UndoTally tally_;
  std::string advice_;
  // Stands when Start stops before it can say more; UndoFrom and FinishByRemoving replace it in a
  // check.
  std::string would_do_ = "An undo would not start.";
  bool committed_ = false;  // the old-layout file is in place
};

// Picks the path from the combination of files. The tests go from the most files to the fewest,
// since three files together would also satisfy the tests for two.
Stop Undoing::Start() {
  Status locked = env_.LockDataDirectory(report_ ? Intent::kCheck : Intent::kRun, &lock_);
  if (!locked.ok()) QL_TRY(gate_.Pass(Outcome::Refused(locked)));
  std::string problem;
  QL_TRY(Check(CheckBoardNames(env_,
                               {kUsersName, kUsersOldName, kKeptNewName, kUndoTempName,
                                kTempName, kQluserMark.name},
                               &problem),
               place::kUndoLookAtBoard, "looking for the user files"));
  if (!problem.empty()) QL_TRY(gate_.Pass(Refuse(problem)));
  BoardFiles files;
  QL_TRY(Check(FindBoardFiles(env_, &files), place::kUndoLookAtBoard,
               "looking for the user files"));
  // Tested before the undo's own combinations: a conversion stopped between its renames leaves
  // USERS.OLD and QLUSER.TMP without USERS.DAT, and that is for qluser to complete, not for an
  // undo to take apart.
  if (files.conversion_temp) {
    return Refuse(
        "QLUSER.TMP, left by a conversion, is there: where USERS.DAT is missing, run "
        "qluser to complete that conversion first; otherwise remove QLUSER.TMP");
  }
  bool marked = false;
  std::string when;
  QL_TRY(Check(FindUpgradeMark(env_, kQluserMark, &marked, &when),
               place::kUndoLookAtBoard, "looking for the user files"));
  // The finding serves a check's note alone. A run removes the mark in Commit or FinishByRemoving,
  // once the old layout is back.
  if (marked && report_) {
    Tell(std::string(kQluserMark.name) +
         ", the mark of the conversion, is removed by an undo that gives back the old "
         "file");
  }
  // An undo that carried records back leaves these three when it stops after its second rename and
  // before it removes USERS.OLD.
  if (files.users && files.kept_new && files.users_old) return FinishRemovingOld();
  if (files.users && files.kept_new) return FinishExact();
  if (!files.users && files.kept_new && files.users_old) {
    Tell(
        "USERS.DAT is missing beside USERS.NEW and USERS.OLD: an earlier undo stopped in "
        "its commit, and is made again from USERS.NEW");
    return UndoFrom(Stage::kNewKept, files);
  }
  if (files.users && files.users_old) return UndoFrom(Stage::kNoneRenamed, files);
  if (!files.users_old) {
    return Refuse(
        "USERS.OLD not found in the current directory: there is no conversion "
        "to undo");
  }
  // Reached with USERS.OLD there but neither USERS.DAT nor USERS.NEW, so there is no new file to
  // undo.
  return Refuse("USERS.DAT not found beside USERS.OLD");
}

// Carries one undo from plan to commit, either afresh or from the point where an earlier one had
// already put the new file aside. The plan is made again in both cases, because a leftover
// QLUNDO.TMP is not relied on to be complete.
Stop Undoing::UndoFrom(Stage start, const BoardFiles& files) {
  const std::string new_name = start == Stage::kNoneRenamed ? kUsersName : kKeptNewName;
  // Names users while planning. With random texts allowed, a real run stays silent here about a
  // missing HashedText, because WriteUndone names those users when it gives them one.
  ListUser list = [this](RecordBack::How how, const std::string& line) {
    if (how == RecordBack::How::kUnfit) {
      TellRefused(line + ": it cannot be carried back to the old layout");
    } else if (!random_texts_) {
      TellRefused(line + ": no old HashedText to give back");
    } else if (report_) {
      Tell(line + ": an undo gives it a random HashedText");
    }
  };
  Stop planned = PlanUndo(env_, new_name, kUsersOldName, list, &tally_);
  if (planned) {
    // With the new file already aside there is no USERS.DAT, so the operator must hear that
    // running again is what completes the job.
    if (start == Stage::kNewKept && planned->kind() != Outcome::Kind::kBreak) {
      advice_ =
          "the undo is unfinished, USERS.DAT kept aside as USERS.NEW: run qluser "
          "--undo again once the fault is mended";
    }
    return planned;
  }
  std::vector<std::string> refusals = Refusals(new_name);
  // When each record comes back exactly, USERS.OLD itself becomes USERS.DAT by a rename: no file
  // is written, and no room on the disk is needed.
  const bool exact = tally_.AllExact();
  if (report_) {
    Tell(Records(tally_.exact) + " would come back exactly, " + Records(tally_.carried) +
         " carried back (" + std::to_string(tally_.added) + " added by the new board, " +
         std::to_string(tally_.no_old_text) + " with no old HashedText), " +
         std::to_string(tally_.unfit) + " could not be carried back");
    // A check lists each reason as a problem of its own, where a run joins them into one refusal
    // further down.
    for (const std::string& why : refusals) report_->Problem(why);
    if (start == Stage::kNoneRenamed && files.undo_temp) {
      Tell(
          "QLUNDO.TMP, left by an earlier undo that stopped before its commit, is "
          "removed by the undo");
    }
    if (!exact) {
      Room room;
      Status measured = MeasureRoom(env_, kUndoTempName, tally_.undone_bytes(), 0, &room);
      if (!measured.ok()) {
        report_->Problem(measured.detail());
      } else if (!room.fits()) {
        report_->Problem(NoRoom("the restored USERS.DAT", room).detail());
      } else {
        Tell(DescribeRoom("the restored USERS.DAT", room));
      }
      ReportOwnerAndMode(env_, *report_, kUsersOldName, kUndoTempName,
                         "the restored USERS.DAT");
    }
    if (exact) {
      would_do_ = "An undo would give back USERS.OLD as it is, all " +
                  Users(tally_.exact) +
                  " exactly, and remove the new USERS.DAT: no other file is left.";
    } else {
      would_do_ =
          "An undo would give back " + Users(tally_.exact) + " exactly and carry " +
          Users(tally_.carried) + " back with what the new board changed (" +
          std::to_string(tally_.added) + " of them added by it" +
          (random_texts_
               ? ", " + std::to_string(tally_.no_old_text) + " given random HashedTexts"
               : "") +
          "), keeping the new USERS.DAT as USERS.NEW.";
    }
    return std::nullopt;
  }
  // Past this point the run is a real one, since a check has returned above.
  if (!refusals.empty()) {
    std::string why;
    for (const std::string& r : refusals) why += (why.empty() ? "" : "; ") + r;
    // The earlier undo left the board without USERS.DAT, and refusing now would leave it so.
    // WalkBack renames only for a start of kNoneRenamed, so that value is passed here in place of
    // the real `start`.
    if (start == Stage::kNewKept) {
      // Back to the converted board, as it was before the earlier undo.
      if (WalkBack(Stage::kNewKept, Stage::kNoneRenamed) != Stage::kNoneRenamed) {
        advice_ = "USERS.DAT is kept aside as USERS.NEW: run qluser --undo again";
        return Outcome::Refused(Status::Error(dos::kAccessDenied, why));
      }
      // The earlier undo's QLUNDO.TMP has no use once the converted file is back.
      Discard();
      return Outcome::Refused(Status::Error(
          dos::kAccessDenied,
          why + "; USERS.DAT is the converted file again, as before the undo began"));
    }
    return Refuse(why);
  }
  if (BreakRequested()) return Outcome::Break();
  if (exact) {
    // An exact undo writes no QLUNDO.TMP, so nothing later would replace or rename one left by an
    // earlier run.
    if (files.undo_temp) Discard();
  } else {
    QL_TRY(WriteUndone(new_name, start, files.undo_temp));
  }
  // Belongs to this method, so the holds last through the commit; Commit clears them itself before
  // it removes a file.
  std::vector<std::unique_ptr<FileHold>> holds;
  Stop held = HoldFiles(new_name, exact, &holds);
  // The last point where a break still calls the undo off. Commit looks for one again just at its
  // end.
  if (!held && BreakRequested()) held = Outcome::Break();
  if (held) {
    if (!exact) Discard();
    if (start == Stage::kNewKept)
      advice_ = "the undo is unfinished: run qluser --undo again";
    return held;
  }
  // A break noted during the commit also returns here, and Run then tells that the undo is
  // complete in place of the message below.
  QL_TRY(Commit(start, exact, &holds));
  log_.Tell(Done(exact));
  return std::nullopt;
}

// Collects every reason rather than stopping at the first, so that the operator can deal with them
// together. It judges from the tally alone and reads no file.
std::vector<std::string> Undoing::Refusals(const std::string& new_name) const {
  std::vector<std::string> why;
  const UndoTally& t = tally_;
  // A file of 1000 bytes, for example, leaves 488 after one record and is refused.
  if (t.new_bytes % user::kSize != 0) {
    why.push_back(new_name +
                  " is not a whole number of 512-byte records: it is not a "
                  "converted user file");
  }
  // Four in five of the records that are not all zero read exactly as
  // converted ones (ReadsAsConverted).
  const uint64_t written = t.new_records - t.blank;
  // Multiplying both sides avoids the rounding of a division. Of 10 written records 8 are enough
  // (40 is not below 40), while 7 are refused (35 is below 40). A file with no written record
  // skips the test.
  if (written > 0 && t.reads_new * 5 < written * 4) {
    why.push_back(new_name + " does not read as converted user records (" +
                  std::to_string(t.reads_new) + " of " + std::to_string(written) +
                  " do): it is not in the new layout");
  }
  if (t.new_records < t.old_records) {
    why.push_back(new_name + " holds fewer users (" + std::to_string(t.new_records) +
                  ") than USERS.OLD (" + std::to_string(t.old_records) +
                  "): the users it lacks would be lost");
  }
  if (t.unfit > 0) {
    why.push_back("the " + Records(t.unfit) +
                  " listed above cannot be carried back to the old layout whole");
  }
  // The checksum cannot be turned back into the text, so these users need the operator's consent
  // to a random one.
  if (t.no_old_text > 0 && !random_texts_) {
    why.push_back(
        "the " + Users(t.no_old_text) +
        " listed above have no old HashedText (the new file keeps only its checksum): "
        "run qluser --undo --random-texts to carry them back with random ones, to be "
        "reset");
  }
  return why;
}

// Writes QLUNDO.TMP and proves that it was made from the same data as the plan. USERS.DAT and
// USERS.OLD keep their names throughout, so dropping the temporary file is all it takes to back
// out.
Stop Undoing::WriteUndone(const std::string& new_name, Stage start, bool had_temp) {
  uint64_t freed = 0;
  if (had_temp) {
    std::unique_ptr<File> temp;
    // The leftover's size counts as room that the new write gets back. If it cannot be opened or
    // measured, freed stays 0, and the room check is merely stricter.
    if (env_.Open(kUndoTempName, &temp).ok()) {
      if (!temp->Size(&freed).ok()) freed = 0;
      temp->Close().IgnoreError();
    }
  }
  Room room;
  QL_TRY(Check(MeasureRoom(env_, kUndoTempName, tally_.undone_bytes(), freed, &room),
               place::kUndoMeasureRoom, "asking how much the disk has free"));
  if (!room.fits()) return RefusedUnchanged(NoRoom("the restored USERS.DAT", room));
  ListUser list = [this](RecordBack::How how, const std::string& line) {
    if (how == RecordBack::How::kNoOldText) {
      log_.Tell(line + ": given a random HashedText, which nobody knows: reset it");
    }
  };
  // Tallied apart from tally_, so that the two passes can be compared: a record altered between
  // planning and writing would otherwise slip past what was refused or promised on the strength of
  // the plan.
  UndoTally written;
  Stop end = WriteUndoneUsers(env_, new_name, kUsersOldName, log_, list, &written);
  if (!end && !written.ReadSame(tally_)) {
    end = Outcome::Refused(
        Status::Error(dos::kAccessDenied,
                      "the user files changed while qluser was undoing the "
                      "conversion (a node of the board still up?); nothing was "
                      "changed"));
  }
  // From here on, every byte the old-layout file was made of must stay.
  if (!end) {
    // The commit's check has to compare against the bytes that went into QLUNDO.TMP, so the
    // writing pass's record of the old file takes the place of the plan's.
    tally_.old_read = written.old_read;
    tally_.old_whole = true;
  }
  // A file that was half written or made from changing data must not be left to look like a
  // finished one.
  if (end) {
    Discard();
    if (start == Stage::kNewKept) {
      advice_ = "the undo is unfinished: run qluser --undo again";
    } else if (end->kind() != Outcome::Kind::kBreak) {
      advice_ = DiskFull(end)
                    ? "USERS.DAT is as it was: free space on the disk first, "
                      "then run qluser --undo again"
                    : "USERS.DAT is as it was; run qluser --undo again once the "
                      "fault is mended";
    }
  }
  return end;
}

// Every file the commit renames or removes, held before it changes any.
Stop Undoing::HoldFiles(const std::string& new_name, bool exact,
                        std::vector<std::unique_ptr<FileHold>>* holds) {
  // QLUNDO.TMP joins the list only when one was written; an exact undo renames USERS.OLD instead.
  std::vector<std::string> names = {new_name, kUsersOldName};
  if (!exact) names.push_back(kUndoTempName);
  for (const std::string& name : names) {
    // The slot is made first and filled through its address. Holds already taken stay with the
    // caller, which lets go of them when it returns.
    holds->emplace_back();
    Status s = env_.HoldForChange(name, Change::kRename, &holds->back());
    if (!s.ok()) return RefusedUnchanged(s);
  }
  return std::nullopt;
}

// From `start` to the end: the new file aside as USERS.NEW, both files read
// again, the old-layout file in place as USERS.DAT, then what is no longer
// needed removed. Once the first rename is made it goes on to its end, a
// break noted meanwhile included.
Stop Undoing::Commit(Stage start, bool exact,
                     std::vector<std::unique_ptr<FileHold>>* holds) {
  Stage stage = start;
  Stop end;
  // Keeps the first failure and tells whether the commit may go on. The status argument is
  // evaluated before this body runs, so a call that changes the disk needs its own test of `end`
  // in front; step alone would not prevent it.
  auto step = [&](const Status& s, ErrorPlace place, const std::string& doing) {
    if (!end) end = Check(s, place, doing);
    return !end;
  };
  if (stage == Stage::kNoneRenamed &&
      step(env_.Rename(kUsersName, kKeptNewName), place::kUndoRename,
           "renaming USERS.DAT to USERS.NEW")) {
    // Moved on as soon as the rename is made and before the directory is synced, so that a failed
    // sync still leads WalkBack to undo the rename.
    stage = Stage::kNewKept;
    step(env_.SyncDir(kKeptNewName), place::kUndoSyncDir,
         "recording USERS.NEW in the directory");
  }
  // Whatever `start` was, the new file is named USERS.NEW by now. Reading both files again here
  // catches a change made since they were read, while the rename can still be taken back.
  if (!end) end = CheckUndoInputsUnchanged(env_, kKeptNewName, kUsersOldName, tally_);
  const char* undone = exact ? kUsersOldName : kUndoTempName;
  if (!end && step(env_.Rename(undone, kUsersName), place::kUndoRename,
                   std::string("renaming ") + undone + " to USERS.DAT")) {
    // From here a failure no longer walks back: USERS.DAT is the restored file, and what remains
    // is tidying.
    stage = Stage::kUndoneInPlace;
    committed_ = true;
    step(env_.SyncDir(kUsersName), place::kUndoSyncDir,
         "recording the restored USERS.DAT in the directory");
  }
  // The board is in the old layout again: the mark of the conversion goes
  // before anything else, so that a stop from here on leaves a board that
  // the next undo finishes (FinishRemovingOld, FinishExact), removing it
  // again should it still be there.
  if (!end && stage == Stage::kUndoneInPlace) {
    step(RemoveUpgradeMark(env_, kQluserMark), place::kUndoRemove,
         std::string("removing ") + kQluserMark.name);
  }
  // The old-layout file never got into place. A commit that began at kNoneRenamed tries to return
  // the converted USERS.DAT; one resumed from kNewKept stays as it was found, with its QLUNDO.TMP,
  // for the next run.
  if (end && stage != Stage::kUndoneInPlace) {
    stage = WalkBack(stage, start);
    if (stage == Stage::kNoneRenamed) {
      if (!exact) Discard();
      advice_ =
          end->kind() == Outcome::Kind::kRefused
              ? "nothing was changed: take the board down and run qluser --undo again"
              : "USERS.DAT is as it was; run qluser --undo again once the fault is "
                "mended";
    } else {
      advice_ =
          "the undo is unfinished, USERS.DAT kept aside as USERS.NEW: run qluser "
          "--undo again to finish it";
    }
    return end;
  }
  // The files now form one of the combinations that Start recognizes, so running again goes
  // straight to the tidying.
  if (end) {
    advice_ = "USERS.DAT is in the old layout again; run qluser --undo again to tidy up";
    return end;
  }
  // Past the point of no return: the holds have done their work, and a
  // file still held open cannot be removed everywhere.
  holds->clear();
  // After an exact undo USERS.OLD has become USERS.DAT, and USERS.NEW holds nothing that a
  // conversion would not make again. Otherwise USERS.NEW stays, because it holds what the old
  // layout could not take over, and USERS.OLD goes.
  const char* spent = exact ? kKeptNewName : kUsersOldName;
  if (step(env_.Remove(spent), place::kUndoRemove, std::string("removing ") + spent)) {
    step(env_.SyncDir(kUsersName), place::kUndoSyncDir,
         std::string("recording the removal of ") + spent);
  }
  if (end) {
    advice_ = "USERS.DAT is in the old layout again; run qluser --undo again to tidy up";
    return end;
  }
  // A break noted during the commit is honoured only now; committed_ makes Run say that the undo
  // is complete.
  if (BreakRequested()) return Outcome::Break();
  return std::nullopt;
}

// Renames the new file back to USERS.DAT where the undo had put it aside
// and `start` had not; returns where that leaves the board.
Stage Undoing::WalkBack(Stage stage, Stage start) {
  // There is nothing to take back unless the new file is aside, and a resumed undo found it there
  // already.
  if (stage != Stage::kNewKept || start != Stage::kNoneRenamed) return stage;
  Status s = env_.Rename(kKeptNewName, kUsersName);
  if (!s.ok()) {
    log_.Tell("could not put the new USERS.DAT back: " + s.detail());
    return stage;
  }
  s = env_.SyncDir(kUsersName);
  // The name is already back, so a failed sync is told but does not change the stage returned.
  if (!s.ok()) log_.Tell("could not record the rename back: " + s.detail());
  return Stage::kNoneRenamed;
}

// Tidies up without failing the run: the outcome that led here matters more than a leftover, which
// a later undo copes with.
void Undoing::Discard() {
  bool there = false;
  // Returns early only when the file is known to be absent. If the lookup itself fails, the
  // removal is still tried.
  if (env_.Exists(kUndoTempName, &there).ok() && !there) return;
  Status s = env_.Remove(kUndoTempName);
  if (!s.ok()) log_.Tell(s.detail() + "; the next undo removes it");
}

// Worded from the planning tally, which WriteUndone has compared with what it wrote unless the
// undo was exact.
std::string Undoing::Done(bool exact) const {
  if (exact) {
    return "USERS.DAT is the old file again, byte for byte: all " + Users(tally_.exact) +
           " came back exactly";
  }
  std::string text = "USERS.DAT is in the old layout again: " + Users(tally_.exact) +
                     " came back exactly, " + Users(tally_.carried) +
                     " carried back with what the new board changed (" +
                     std::to_string(tally_.added) + " of them added by it)";
  if (tally_.no_old_text > 0) {
    text += ", " + Users(tally_.no_old_text) +
            " given random HashedTexts (listed above: reset them)";
  }
  return text + "; the new file is kept as USERS.NEW until you delete it";
}

// The old-layout file is in place beside USERS.NEW: only USERS.OLD is left
// to remove.
Stop Undoing::FinishRemovingOld() {
  // USERS.OLD goes for good: only when USERS.DAT is surely the undone file.
  bool undone = false;
  // Compares USERS.DAT with what an undo of USERS.NEW gives, because the three names alone do not
  // prove which file is which.
  QL_TRY(ReadsAsUndone(env_, kKeptNewName, kUsersName, &undone));
  if (!undone) {
    return Refuse(
        "USERS.DAT, USERS.NEW and USERS.OLD are all there, but USERS.DAT is not what an "
        "undo makes of USERS.NEW: it cannot be told which file is which");
  }
  Tell(
      "USERS.DAT is in the old layout again beside USERS.NEW and USERS.OLD: an earlier "
      "undo stopped at its end, and USERS.OLD is removed");
  return FinishByRemoving(
      kUsersOldName,
      "completed the undo that an earlier run had left unfinished; the "
      "new file is kept as USERS.NEW until you delete it");
}

// USERS.DAT beside USERS.NEW, and no USERS.OLD: an undo done, or one that
// gave back the old file whole and stopped before it removed USERS.NEW,
// which then is exactly the conversion of USERS.DAT.
Stop Undoing::FinishExact() {
  // The users concerned need no listing here; the counts alone decide.
  ListUser ignore = [](RecordBack::How, const std::string&) {};
  UndoTally t;
  // Reuses the planning pass with USERS.DAT in the role of the old file. If each record would come
  // back exactly, USERS.NEW holds nothing of its own and can go.
  QL_TRY(PlanUndo(env_, kKeptNewName, kUsersName, ignore, &t));
  // Anything less means that USERS.NEW holds data found nowhere else, as after a finished undo
  // that carried records back, so it is left for the operator to delete.
  if (t.new_bytes % user::kSize != 0 || !t.AllExact()) {
    return Refuse(
        "USERS.OLD not found in the current directory: there is no conversion to undo "
        "(USERS.NEW is the new file an earlier undo kept: delete it once it is not "
        "needed)");
  }
  Tell(
      "USERS.NEW beside USERS.DAT is exactly its conversion: an earlier undo gave back "
      "the old file whole and stopped before it removed USERS.NEW");
  return FinishByRemoving(kKeptNewName,
                          "completed the undo that an earlier run had left unfinished: "
                          "USERS.DAT is the old file again, byte for byte");
}

// Both finishers end alike: USERS.DAT is already the old file, and only
// the one file an earlier undo left beside it is still to go.
Stop Undoing::FinishByRemoving(const std::string& leftover, const std::string& done) {
  if (report_) {
    would_do_ = "An undo would remove " + leftover +
                ", finishing the undo an earlier run left unfinished.";
    return std::nullopt;
  }
  committed_ = true;
  // The mark goes before the leftover file. In the other order, a stop in between would leave a
  // mark that no later undo reaches, as Start would find nothing to finish, and the next
  // conversion would be refused because of it.
  QL_TRY(Check(RemoveUpgradeMark(env_, kQluserMark), place::kUndoRemove,
               std::string("removing ") + kQluserMark.name));
  QL_TRY(Check(env_.Remove(leftover), place::kUndoRemove, "removing " + leftover));
  QL_TRY(Check(env_.SyncDir(kUsersName), place::kUndoSyncDir,
               "recording the removal of " + leftover));
  log_.Tell(done);
  return std::nullopt;
}

}  // namespace

int RunUndo(Env& env, ConsoleSink& out, ConsoleSink& err, bool random_texts) {
  return Undoing(env, out, err, random_texts).Run();
}

int CheckUndo(Env& env, ConsoleSink& out, ConsoleSink& err, bool random_texts) {
  // Declared before the Undoing that points to it. That object is a temporary of the return
  // statement, so it is gone, and its lock with it, before the report is.
  CheckReport report(kTool, out);
  return Undoing(env, out, err, random_texts, &report).CheckOnly();
}

}  // namespace ql::user
