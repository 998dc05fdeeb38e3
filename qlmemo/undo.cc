// The undo of an upgrade, in order (Undo::Steps): look at the board; finish
// an interrupted undo if its commit record says there is one; otherwise
// read every entry and plan where it points, check the board again, write
// the plan and the commit record, re-point and put "extended.bak" back.
// --check --undo takes the same steps through the gate.
//
// An entry whose new record is still exactly the conversion of the old
// record its old pointer names gets that old pointer again, so an upgrade
// of a board the new board never used is undone byte for byte.
#include "qlmemo/undo.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/checksum.h"
#include "common/dos_error.h"
#include "common/failure.h"
#include "common/le.h"
#include "common/plural.h"
#include "common/record_file.h"
#include "common/upgrade_mark.h"
#include "qlmemo/check.h"
#include "qlmemo/commit.h"
#include "qlmemo/descriptions.h"
#include "qlmemo/journal.h"
#include "qlmemo/places.h"
#include "qlmemo/records.h"
#include "qlmemo/screen.h"
#include "qlmemo/undo_record.h"
#include "qlmemo/walk.h"

namespace ql::memo {
namespace {

constexpr const char* kTool = "qlmemo";
constexpr std::string_view kUndoing = "Putting the old descriptions back";
constexpr std::string_view kResumingUndo = "Completing an interrupted undo";
constexpr const char* kRerunAdvice =
    "the undo is part done and nothing is lost: run qlmemo --undo again to complete it";

constexpr FailurePlace kRecover(place::kRecover);
constexpr FailurePlace kJournal(place::kJournal);
constexpr FailurePlace kReadOld(place::kReadOld);
constexpr FailurePlace kWritePlan(place::kWriteNew);
constexpr FailurePlace kRenameOld(place::kRenameOld);
constexpr FailurePlace kCloseBases(place::kCloseBases);

Stop Refuse(const std::string& why) {
  return Outcome::Refused(Status::Error(dos::kAccessDenied, why));
}

// Where each entry with a description points after the undo, and why.
class Plan final : public BoardVisitor {
 public:
  // `plan` and `carried` are open for writing, or, in a check, not used.
  // With `cut_lines`, a description with text on lines 5 to 9 is carried
  // back without them, each cut told on `log`.
  Plan(RecordFile& upgraded, RecordFile& backup, RecordFile& pointers, RecordFile* plan,
       RecordFile* carried, CheckReport* report, bool cut_lines, OperatorLog& log)
      : upgraded_(upgraded),
        backup_(backup),
        pointers_(pointers),
        plan_(plan),
        carried_file_(carried),
        report_(report),
        cut_lines_(cut_lines),
        log_(log) {}

  Stop Prepare() {
    QL_TRY(kReadOld(upgraded_.Size(&upgraded_records_)));
    QL_TRY(kReadOld(backup_.Size(&backup_records_)));
    QL_TRY(kReadOld(pointers_.Size(&kept_)));
    QL_TRY(kReadOld(upgraded_.ReadThroughView()));
    QL_TRY(kReadOld(backup_.ReadThroughView()));
    return kReadOld(pointers_.ReadThroughView());
  }

  Stop OnDescription(const EntryAt& entry, bool*) override {
    const int32_t k = entry.pointer;
    // Named only for a problem: no string is built for an entry that has none.
    auto where = [&entry] {
      return entry.dir.name() + ", entry " + std::to_string(entry.number);
    };
    if (k < 0 || static_cast<uint64_t>(k) >= upgraded_records_) {
      return Problem(where() + ": its pointer " + std::to_string(k) +
                     " names no record of extended.dat, which holds " +
                     std::to_string(upgraded_records_));
    }
    QL_TRY(kReadOld(upgraded_.Seek(static_cast<uint64_t>(k))));
    QL_TRY(kReadOld(upgraded_.Read(now_)));
    int32_t back = 0;
    QL_TRY(OldPointerOf(static_cast<uint64_t>(k), &back));
    if (back >= 0) {
      ++exact_;
    } else {
      // Made or changed by the new board: its lines 1 to 4 are carried back
      // as a new old record after those of "extended.bak".
      std::string cut;
      for (size_t line = old_extended::kLines; line < extended::kLines; ++line) {
        if (now_[line * desc_line::kSize] == 0) continue;
        cut += (cut.empty() ? "" : ", ") + std::to_string(line + 1);
      }
      if (!cut.empty()) {
        ++cut_;
        const std::string what = where() + ": its description (record " +
                                 std::to_string(k) + ") has text on lines " + cut +
                                 ", which an old record cannot hold";
        if (!cut_lines_) {
          QL_TRY(Problem(what));
        } else if (report_ != nullptr) {
          report_->Note(what + ": carried back without them");
        } else {
          log_.Tell(what + ": carried back without them");
        }
      }
      back = static_cast<int32_t>(backup_records_ + carried_);
      ++carried_;
      if (carried_file_ != nullptr) QL_TRY(kWritePlan(carried_file_->Write(now_)));
    }
    if (plan_ == nullptr) return {};
    uint8_t step[undo_step::kSize];
    PutLongint(step, undo_step::kBefore, k);
    PutLongint(step, undo_step::kAfter, back);
    sum_.Add(step, sizeof step);
    ++steps_;
    return kWritePlan(plan_->Write(step));
  }

  // The refusal of the undo, after the walk: every entry listed.
  Stop Refusal() const {
    if (problems_.empty()) return {};
    std::string all;
    for (const std::string& problem : problems_) all += problem + "; ";
    if (more_problems_ > 0) all += "and " + std::to_string(more_problems_) + " more; ";
    return Refuse(all + "nothing was changed");
  }

  uint64_t exact() const { return exact_; }
  uint64_t carried() const { return carried_; }
  uint64_t cut() const { return cut_; }
  uint64_t backup_records() const { return backup_records_; }
  uint64_t steps() const { return steps_; }
  uint64_t sum() const { return sum_.value(); }

 private:
  // The old pointer of new record `k`, read into now_, where the record is
  // still the conversion of the old record it names, else -1.
  Stop OldPointerOf(uint64_t k, int32_t* back) {
    *back = -1;
    if (k >= kept_) return {};
    uint8_t kept[old_pointer::kSize];
    QL_TRY(kReadOld(pointers_.Seek(k)));
    QL_TRY(kReadOld(pointers_.Read(kept)));
    const int32_t old = GetLongint(kept, 0);
    if (old < 0 || static_cast<uint64_t>(old) >= backup_records_) return {};
    QL_TRY(kReadOld(backup_.Seek(static_cast<uint64_t>(old))));
    QL_TRY(kReadOld(backup_.Read(old_)));
    BuildExtendedRecord(old_, converted_);
    if (std::memcmp(now_, converted_, sizeof now_) == 0) *back = old;
    return {};
  }

  // Every problem is listed and the walk goes on; a run refuses after it.
  Stop Problem(const std::string& why) {
    if (report_ != nullptr) {
      report_->Problem(why);
    } else if (problems_.size() < kListed) {
      problems_.push_back(why);
    } else {
      ++more_problems_;
    }
    return {};
  }
  static constexpr size_t kListed = 100;

  RecordFile& upgraded_;  // "extended.dat", nine-line records
  RecordFile& backup_;    // "extended.bak", four-line records
  RecordFile& pointers_;  // "extptr.bak"
  RecordFile* plan_;
  RecordFile* carried_file_;
  CheckReport* report_;
  const bool cut_lines_;
  OperatorLog& log_;
  std::vector<std::string> problems_;
  uint64_t more_problems_ = 0;
  uint64_t upgraded_records_ = 0;
  uint64_t backup_records_ = 0;
  uint64_t kept_ = 0;  // old pointers kept
  uint64_t exact_ = 0;
  uint64_t carried_ = 0;
  uint64_t cut_ = 0;
  uint64_t steps_ = 0;
  Checksum sum_;
  uint8_t now_[extended::kSize] = {};
  uint8_t old_[old_extended::kSize] = {};
  uint8_t converted_[extended::kSize] = {};
};

// Re-points every entry by the plan, read in walk order beside the walk.
// An entry that holds neither its pointer before the undo nor the one it
// gets is one the board changed since the plan was made: the walk stops
// there. With `write` false it only checks.
class Repoint final : public BoardVisitor {
 public:
  Repoint(RecordFile& plan, Screen& screen, bool write)
      : plan_(plan), screen_(screen), write_(write) {}

  Stop OnDescription(const EntryAt& entry, bool* rewritten) override {
    uint8_t step[undo_step::kSize];
    Status read = plan_.Read(step);
    if (!read.ok()) return Changed(entry, "more entries have a description");
    ++steps_;
    const int32_t before = GetLongint(step, undo_step::kBefore);
    const int32_t after = GetLongint(step, undo_step::kAfter);
    if (entry.pointer == after) return {};
    if (entry.pointer != before) return Changed(entry, "its pointer changed");
    if (!write_) return {};
    return RewritePointer(screen_, entry, after, rewritten);
  }

  uint64_t steps() const { return steps_; }

  static Stop Changed(const EntryAt& entry, const std::string& what) {
    return Refuse("the board changed during the undo (" + entry.dir.name() + ", entry " +
                  std::to_string(entry.number) + ": " + what +
                  "): nothing more was re-pointed. Put back the backup taken before "
                  "the undo: fbases.dat, extended.dat, extended.bak, extptr.bak and the "
                  "directory files; then delete qlmemo.unj, qlmemo.unp and qlmemo.unc");
  }

 private:
  RecordFile& plan_;
  Screen& screen_;
  const bool write_;
  uint64_t steps_ = 0;
};

class Undo {
 public:
  Undo(Env& env, ConsoleSink& out, ConsoleSink& err, CheckReport* report, bool cut_lines)
      : env_(env),
        cut_lines_(cut_lines),
        report_(report),
        screen_(report ? report->discarded() : out),
        log_(kTool, err),
        gate_(report ? Gate(*report) : Gate()),
        bases_(env, kFileBasesName, file_base::kSize) {}

  int Run() {
    Stop end = Steps();
    holds_.clear();
    if (gate_.checking()) return FinishCheck(end);
    // A stop before the commit leaves the board as it was: the plan goes.
    if (end && plan_created_ && !committed_) {
      for (const char* name : {kUndoPlanName, kCarriedName}) {
        Status removed = env_.Remove(name);
        if (!removed.ok() && removed.code() != dos::kFileNotFound) {
          log_.Tell(removed.detail() + ": delete " + name);
        }
      }
    }
    if (!end && !recovering_ && log_.read_as_written()) {
      log_.Tell("undone: " + CountOf(exact_, "description", "descriptions") +
                " pointed at their old records again, " + std::to_string(carried_) +
                " carried back; extended.bak is extended.dat again" +
                (carried_ > 0 ? "; the upgraded file is kept as extended.new" : ""));
    }
    bool failed = end && end->kind() != Outcome::Kind::kCompleted;
    return FinishRun(screen_.console(), end, log_,
                     failed && committed_ ? kRerunAdvice : "");
  }

 private:
  Stop Steps();
  Stop RefuseUnfinishedUpgrade();
  Stop RefuseNoUpgrade();
  Stop MakePlan();
  Stop CheckPlan(bool write);
  Stop Recover();
  Stop Finish();
  Stop AppendCarried();
  int FinishCheck(const Stop& end);

  Env& env_;
  const bool cut_lines_;  // the operator accepts descriptions cut to four lines
  CheckReport* report_;
  Screen screen_;
  OperatorLog log_;
  const Gate gate_;
  RecordFile bases_;
  std::unique_ptr<DirectoryLock> lock_;
  std::vector<std::unique_ptr<FileHold>> holds_;
  UndoJournal journal_;
  bool recovering_ = false;
  bool committed_ = false;  // the commit record may be on the disk
  bool can_plan_ = false;   // the files the plan reads are there
  bool plan_created_ = false;
  uint64_t exact_ = 0;    // entries pointed at their old records again
  uint64_t carried_ = 0;  // descriptions carried back
  uint64_t cut_ = 0;      // of them, cut to four lines
};

// The undo, in order. Everything is read and checked before the commit
// record; from there on a stop leaves a board that a rerun finishes.
Stop Undo::Steps() {
  QL_TRY(screen_.Say(kBanner));
  QL_TRY(screen_.Say(""));
  QL_TRY(LockBoard(env_, gate_, &lock_));
  QL_TRY(RefuseNotDataDirectory(env_, screen_, gate_));
  QL_TRY(RefuseUnfinishedUpgrade());
  UndoJournalState state = UndoJournalState::kNone;
  QL_TRY(gate_.Pass(kJournal(ReadUndoJournal(env_, &journal_, &state))));
  if (state == UndoJournalState::kValid) return Recover();
  if (state == UndoJournalState::kTorn && !gate_.checking()) {
    QL_TRY(kJournal(env_.Remove(kUndoJournalName)));
  }
  QL_TRY(screen_.OpenExisting(bases_));
  QL_TRY(RefuseNoUpgrade());
  if (!can_plan_) return {};
  QL_TRY(screen_.Say(kUndoing));
  QL_TRY(MakePlan());
  if (gate_.checking()) return {};
  // The board read again against the plan: a change since is refused here,
  // before anything has changed.
  QL_TRY(CheckPlan(/*write=*/false));
  for (const char* name : {kExtendedName, kExtendedBackupName}) {
    holds_.emplace_back();
    Status held = env_.HoldForChange(name, Change::kRename, &holds_.back());
    if (!held.ok()) return RefusedUnchanged(held);
  }
  committed_ = true;
  Status journaled = WriteUndoJournal(env_, journal_);
  if (!journaled.ok()) {
    Status removed = env_.Remove(kUndoJournalName);
    if (removed.ok() || removed.code() == dos::kFileNotFound) committed_ = false;
    return kJournal(journaled);
  }
  QL_TRY(CheckPlan(/*write=*/true));
  return Finish();
}

Stop Undo::RefuseUnfinishedUpgrade() {
  bool upgrading = false;
  QL_TRY(gate_.Pass(kRecover(env_.Exists(kJournalName, &upgrading))));
  if (!upgrading) return {};
  return gate_.Pass(
      Refuse("qlmemo.jnl says an upgrade was interrupted: run qlmemo to complete it "
             "before it is undone; nothing was changed"));
}

// The undo needs the backup and the old pointers the upgrade kept.
Stop Undo::RefuseNoUpgrade() {
  bool backup = false, pointers = false, leftover = false;
  QL_TRY(gate_.Pass(kRecover(env_.Exists(kExtendedBackupName, &backup))));
  QL_TRY(gate_.Pass(kRecover(env_.Exists(kOldPointersName, &pointers))));
  QL_TRY(gate_.Pass(kRecover(env_.Exists(kNewExtendedName, &leftover))));
  if (!backup) {
    return gate_.Pass(Refuse(
        "there is no upgrade to undo: extended.bak, the backup the upgrade keeps, is "
        "not there; nothing was changed"));
  }
  if (!pointers) {
    return gate_.Pass(
        Refuse("extptr.bak is not there: the board was upgraded by a version of "
               "qlmemo that kept no old pointers, and without them no entry can be "
               "pointed at its old record; only a copy of the directory files taken "
               "before the upgrade can undo it. Nothing was changed"));
  }
  if (leftover) {
    return gate_.Pass(
        Refuse("newext.dat is there: the upgrade is not complete; nothing was changed"));
  }
  bool kept = false;
  QL_TRY(gate_.Pass(kRecover(env_.Exists(kKeptUpgradedName, &kept))));
  if (kept) {
    return gate_.Pass(
        Refuse("extended.new, the upgraded descriptions an earlier undo kept, is there: "
               "move it away first; nothing was changed"));
  }
  can_plan_ = true;
  return {};
}

// Reads every entry, and every description it points at, and writes the
// plan. In a check the plan is only counted.
Stop Undo::MakePlan() {
  RecordFile upgraded(env_, kExtendedName, extended::kSize);
  RecordFile backup(env_, kExtendedBackupName, old_extended::kSize);
  RecordFile pointers(env_, kOldPointersName, old_pointer::kSize);
  RecordFile plan(env_, kUndoPlanName, undo_step::kSize);
  RecordFile carried(env_, kCarriedName, extended::kSize);
  // In a check, a file that cannot be read is reported, and no walk is made.
  Stop opened = screen_.OpenExisting(upgraded);
  if (!opened) opened = screen_.OpenExisting(backup);
  if (!opened) opened = screen_.OpenExisting(pointers);
  uint64_t bytes = 0;
  if (!opened) opened = kReadOld(upgraded.Bytes(&bytes));
  uint64_t kept_bytes = 0;
  if (!opened) opened = kReadOld(pointers.Bytes(&kept_bytes));
  if (opened) return gate_.Pass(opened);
  if (kept_bytes % old_pointer::kSize != 0) {
    QL_TRY(gate_.Pass(Refuse("extptr.bak ends in a partial record of " +
                             std::to_string(kept_bytes % old_pointer::kSize) +
                             " bytes: it is not the file the upgrade kept; nothing "
                             "was changed")));
  }
  if (bytes % extended::kSize != 0) {
    QL_TRY(gate_.Pass(Refuse("extended.dat ends in a partial record of " +
                             std::to_string(bytes % extended::kSize) +
                             " bytes: it is not the file the upgrade wrote; nothing "
                             "was changed")));
  }
  if (!gate_.checking()) {
    QL_TRY(kWritePlan(plan.Create()));
    plan_created_ = true;
    QL_TRY(kWritePlan(carried.Create()));
  }
  Plan planner(upgraded, backup, pointers, gate_.checking() ? nullptr : &plan,
               gate_.checking() ? nullptr : &carried, report_, cut_lines_, log_);
  if (Stop prepared = planner.Prepare()) return gate_.Pass(prepared);
  QL_TRY(gate_.Pass(WalkBoard(env_, bases_, screen_, Announce::kQuiet, planner)));
  exact_ = planner.exact();
  carried_ = planner.carried();
  cut_ = planner.cut();
  journal_ = {planner.steps(), planner.sum(), planner.backup_records(), carried_};
  QL_TRY(planner.Refusal());
  // A partial record at the end of "extended.bak" (the old file had one)
  // would be overwritten by the first record carried back.
  uint64_t backup_bytes = 0;
  QL_TRY(gate_.Pass(kReadOld(backup.Bytes(&backup_bytes))));
  if (carried_ > 0 && backup_bytes % old_extended::kSize != 0) {
    QL_TRY(gate_.Pass(
        Refuse("extended.bak ends in a partial record of " +
               std::to_string(backup_bytes % old_extended::kSize) +
               " bytes, after which no description can be carried back; nothing was "
               "changed")));
  }
  if (gate_.checking()) return {};
  QL_TRY(kWritePlan(carried.Sync()));
  QL_TRY(kWritePlan(carried.Close()));
  QL_TRY(kWritePlan(plan.Sync()));
  QL_TRY(kWritePlan(plan.Close()));
  QL_TRY(kReadOld(upgraded.Close()));
  QL_TRY(kReadOld(backup.Close()));
  return kReadOld(pointers.Close());
}

// Walks the board beside the plan: with `write`, re-points; else only
// checks that every entry is as the plan has it.
Stop Undo::CheckPlan(bool write) {
  RecordFile plan(env_, kUndoPlanName, undo_step::kSize);
  QL_TRY(kRecover(plan.Open()));
  uint64_t steps = 0;
  QL_TRY(kRecover(plan.Size(&steps)));
  if (steps != journal_.steps) {
    return Refuse("qlmemo.unp holds " + std::to_string(steps) + " steps, not " +
                  std::to_string(journal_.steps) +
                  ": put back the backup taken before the undo");
  }
  Repoint repoint(plan, screen_, write);
  QL_TRY(WalkBoard(env_, bases_, screen_, Announce::kQuiet, repoint));
  if (repoint.steps() != journal_.steps) {
    return Refuse(
        "the board changed during the undo (fewer entries have a "
        "description): nothing more was re-pointed. Put back the backup "
        "taken before the undo");
  }
  return kRecover(plan.Close());
}

// A commit record is there: an earlier undo was stopped after it had begun
// to change the board. Which files are there tells how far it got.
Stop Undo::Recover() {
  recovering_ = true;
  committed_ = true;
  bool upgraded = false, backup = false;
  QL_TRY(gate_.Pass(kRecover(env_.Exists(kExtendedName, &upgraded))));
  QL_TRY(gate_.Pass(kRecover(env_.Exists(kExtendedBackupName, &backup))));
  if (gate_.checking()) {
    gate_.report().Note(
        "qlmemo.unj says an undo was interrupted after it began to change the board");
  } else {
    QL_TRY(screen_.Say(kResumingUndo));
  }
  if (backup && upgraded) {
    // Stopped while re-pointing, or before the upgraded file was removed.
    RecordFile plan(env_, kUndoPlanName, undo_step::kSize);
    Checksum sum;
    Status opened = plan.Open();
    uint64_t steps = 0;
    if (opened.ok()) opened = plan.Size(&steps);
    for (uint64_t i = 0; opened.ok() && i < steps; ++i) {
      uint8_t step[undo_step::kSize];
      opened = plan.Read(step);
      sum.Add(step, sizeof step);
    }
    if (plan.is_open()) plan.Close().IgnoreError();
    if (!opened.ok() || steps != journal_.steps || sum.value() != journal_.plan) {
      return gate_.Pass(Refuse(
          "qlmemo.unp is not the plan qlmemo.unj was written for: put back the backup "
          "taken before the undo"));
    }
    QL_TRY(gate_.Pass(screen_.OpenExisting(bases_)));
    // Every entry checked before any more is re-pointed.
    QL_TRY(gate_.Pass(CheckPlan(/*write=*/false)));
    if (gate_.checking()) return {};
    QL_TRY(CheckPlan(/*write=*/true));
    return Finish();
  }
  if (!upgraded && !backup) {
    return gate_.Pass(
        Refuse("qlmemo.unj says an undo was interrupted, but neither extended.dat nor "
               "extended.bak is there: put back the backup taken before the undo"));
  }
  if (gate_.checking()) return {};
  return Finish();
}

// Puts "extended.bak" back as "extended.dat" and removes what the upgrade
// and the undo kept. Each step is one that a rerun, finding the commit
// record and the files as the step left them, takes up again.
Stop Undo::Finish() {
  bool upgraded = false, backup = false;
  QL_TRY(kRecover(env_.Exists(kExtendedName, &upgraded)));
  QL_TRY(kRecover(env_.Exists(kExtendedBackupName, &backup)));
  holds_.clear();
  // Where anything was carried back, the upgraded file is kept: nothing
  // the new board wrote is lost.
  const bool keep = journal_.carried > 0;
  if (upgraded && backup) {
    if (keep) {
      QL_TRY(kRenameOld(env_.Rename(kExtendedName, kKeptUpgradedName)));
    } else {
      // Every description is in "extended.bak": the upgraded file holds
      // nothing that the undo did not point back at.
      QL_TRY(kRenameOld(env_.Remove(kExtendedName)));
    }
    QL_TRY(kRenameOld(env_.SyncDir(kExtendedBackupName)));
  }
  if (backup) {
    if (keep) QL_TRY(AppendCarried());
    QL_TRY(kRenameOld(env_.Rename(kExtendedBackupName, kExtendedName)));
    QL_TRY(kRenameOld(env_.SyncDir(kExtendedName)));
  }
  for (const char* name : {kOldPointersName, kUndoPlanName, kCarriedName}) {
    Status removed = env_.Remove(name);
    if (!removed.ok() && removed.code() != dos::kFileNotFound) QL_TRY(kJournal(removed));
  }
  // The board's files are in the old layout again: a later run may upgrade
  // them.
  QL_TRY(kJournal(RemoveUpgradeMark(env_, kQlmemoMark)));
  if (bases_.is_open()) QL_TRY(kCloseBases(bases_.Close()));
  // The undo's commit ends here: the board is the one before the upgrade.
  QL_TRY(kJournal(env_.Remove(kUndoJournalName)));
  return screen_.SayCompleted();
}

// The carried-back records, lines 1 to 4 of each, written after the old
// records of "extended.bak" at their own places: a rerun writes them again
// to the same bytes.
Stop Undo::AppendCarried() {
  RecordFile carried(env_, kCarriedName, extended::kSize);
  RecordFile backup(env_, kExtendedBackupName, old_extended::kSize);
  QL_TRY(kRecover(carried.Open()));
  QL_TRY(kWritePlan(backup.Open()));
  QL_TRY(kWritePlan(backup.Seek(journal_.backup)));
  uint8_t record[extended::kSize];
  for (uint64_t i = 0; i < journal_.carried; ++i) {
    QL_TRY(kRecover(carried.Read(record)));
    QL_TRY(kWritePlan(backup.Write(record)));
  }
  QL_TRY(kWritePlan(backup.Sync()));
  QL_TRY(kWritePlan(backup.Close()));
  return kRecover(carried.Close());
}

int Undo::FinishCheck(const Stop& end) {
  CheckReport& report = gate_.report();
  if (end && end->kind() == Outcome::Kind::kBreak) {
    return FinishRun(screen_.console(), end, log_);
  }
  if (end) report.Problem(end->why().detail());
  if (recovering_)
    return report.Finish("A run of qlmemo --undo would complete the interrupted undo.");
  return report.Finish(
      "An undo would point " + CountOf(exact_, "description", "descriptions") +
      " at their old records again, carry " + std::to_string(carried_) + " back (" +
      std::to_string(cut_) +
      " of them cut to four lines) and put extended.bak back as extended.dat" +
      (carried_ > 0 ? ", keeping the upgraded file as extended.new." : "."));
}

}  // namespace

int RunUndo(Env& env, ConsoleSink& out, ConsoleSink& err, CheckReport* report,
            bool cut_lines) {
  return Undo(env, out, err, report, cut_lines).Run();
}

}  // namespace ql::memo
