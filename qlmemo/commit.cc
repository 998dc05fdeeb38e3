#include "qlmemo/commit.h"

#include <string>

#include "common/checksum.h"
#include "common/dos_error.h"
#include "common/le.h"
#include "qlmemo/board_sum.h"
#include "qlmemo/file_sum.h"
#include "qlmemo/places.h"
#include "qlmemo/records.h"
#include "qlmemo/walk.h"

namespace ql::memo {
namespace {

constexpr FailurePlace kJournal(place::kJournal);
constexpr FailurePlace kWriteEntry(place::kWriteEntry);
constexpr FailurePlace kCloseBases(place::kCloseBases);
constexpr FailurePlace kRenameOld(place::kRenameOld);
constexpr FailurePlace kRenameNew(place::kRenameNew);
constexpr FailurePlace kRecover(place::kRecover);

// Counts the entries with a description, and takes the walk's checksum as
// the copy took it, pointers left out.
// With the old pointers the upgrade kept, it also checks that every entry
// with a description holds its new number or its old pointer, in walk
// order: the count and the checksum leave the pointers out.
class Count final : public BoardVisitor {
 public:
  explicit Count(RecordFile* old_pointers) : old_pointers_(old_pointers) {}

  Stop OnBase(uint64_t, const uint8_t* base) override {
    AddBase(board_, base);
    entries_ = 0;
    ++size_.bases;
    return {};
  }
  Stop OnEntry(const EntryAt& entry) override {
    AddEntryButPointer(board_, entry.bytes);
    ++entries_;
    ++size_.entries;
    return {};
  }
  Stop OnDescription(const EntryAt& entry, bool*) override {
    const uint32_t number = count_++;
    if (old_pointers_ == nullptr || !misplaced_.empty()) return {};
    uint8_t kept[old_pointer::kSize];
    if (!old_pointers_->Read(kept).ok()) return {};  // more entries: counted
    if (entry.pointer == static_cast<int32_t>(number) ||
        entry.pointer == GetLongint(kept, 0)) {
      return {};
    }
    misplaced_ = entry.dir.name() + ", entry " + std::to_string(entry.number) +
                 ", points at " + std::to_string(entry.pointer) + ", neither its new " +
                 "record " + std::to_string(number) + " nor its old one " +
                 std::to_string(GetLongint(kept, 0));
    return {};
  }
  Stop OnDirEnd(uint64_t, RecordFile& dir) override {
    AddDirEnd(board_, entries_);
    dirs_ += (dirs_.empty() ? "" : ", ") + dir.name();
    return {};
  }
  uint32_t count() const { return count_; }
  BoardSize size() const { return {size_.bases, size_.entries, count_}; }
  uint64_t board() const { return board_.value(); }
  const std::string& dirs() const { return dirs_; }
  // The first entry that holds neither of its pointers, or empty.
  const std::string& misplaced() const { return misplaced_; }

 private:
  RecordFile* old_pointers_;
  std::string misplaced_;
  uint32_t count_ = 0;
  Checksum board_;
  uint64_t entries_ = 0;  // of the base walked
  BoardSize size_;        // the bases and entries of the whole board
  std::string dirs_;      // the directory files, for the operator
};

// The board is not the one the copy read: re-pointing it by walk order would
// give entries their neighbours' descriptions. Only the backup taken before
// the upgrade can mend it.
Stop BoardChangedSince(Screen& screen, const std::string& why, const std::string& dirs) {
  QL_TRY(screen.Say(Cat(kCannotResume, "the board changed")));
  return Outcome::Refused(Status::Error(
      dos::kAccessDenied,
      "the board changed after the upgrade began (" + why +
          "): nothing more was re-pointed. Put back the backup taken before the "
          "upgrade: fbases.dat, extended.dat and the directory files" +
          (dirs.empty() ? std::string() : " (" + dirs + ")") +
          "; then delete newext.dat, newext.ptr or extptr.bak, qlmemo.jnl and "
          "qlmemo.upg, and run qlmemo again"));
}

}  // namespace

Stop RewritePointer(Screen& screen, const EntryAt& entry, int32_t pointer,
                    bool* rewritten) {
  Status sought = entry.dir.Seek(entry.number);
  if (!sought.ok()) {
    return screen.Report({Cat(kSeekError, entry.dir.name()),
                          Cat(kPointerIs, std::to_string(entry.number))},
                         sought);
  }
  // Changed where the walk read it, and written from there.
  PutLongint(entry.bytes, dir_entry::kDescPointer, pointer);
  QL_TRY(kWriteEntry(entry.dir.Write(entry.bytes)));
  *rewritten = true;
  return {};
}

namespace {

// Points every entry with a description at its new record. New numbers
// follow the walk order, so an entry already pointed at its new record by
// an interrupted run gets the same number again.
class Repoint final : public BoardVisitor {
 public:
  explicit Repoint(Screen& screen) : screen_(screen) {}

  Stop OnDescription(const EntryAt& entry, bool* rewritten) override {
    int32_t number = static_cast<int32_t>(next_++);
    if (entry.pointer == number) return {};
    return RewritePointer(screen_, entry, number, rewritten);
  }

 private:
  Screen& screen_;
  uint32_t next_ = 0;
};

Stop RepointAll(Env& env, RecordFile& bases, Screen& screen) {
  Repoint repoint(screen);
  QL_TRY(WalkBoard(env, bases, screen, Announce::kQuiet, repoint));
  return kCloseBases(bases.Close());
}

// "fbases.dat" is closed before this, so that removing the commit record
// is the run's last file operation: a run stopped at any earlier point
// leaves the record for the next run to finish from.
Stop Swap(Env& env, bool old_file_renamed) {
  if (!old_file_renamed) {
    QL_TRY(kRenameOld(env.Rename(kExtendedName, kExtendedBackupName)));
    QL_TRY(kRenameOld(env.SyncDir(kExtendedBackupName)));
  }
  QL_TRY(kRenameNew(env.Rename(kNewExtendedName, kExtendedName)));
  QL_TRY(kRenameNew(env.SyncDir(kExtendedName)));
  // No directory sync after the removal: should a power cut undo it, the
  // record comes back beside a complete upgrade, and the next run only
  // removes it again.
  return kJournal(env.Remove(kJournalName));
}

Stop CannotResume(Screen& screen, const std::string& why) {
  return screen.Report(
      {Cat(kCannotResume, why)},
      Status::Error(dos::kFileNotFound, Cat("interrupted upgrade: ", why)));
}

// The old descriptions, now `old_name`, and "newext.dat" must hold what the
// copy read and wrote: a description edited since would be lost or given
// to another entry.
Stop RefuseChangedFiles(Env& env, Screen& screen, const Journal& journal,
                        const char* old_name, const std::string& dirs, Recovery* left) {
  if (!journal.has_files) return {};
  FileSum old_sum, new_sum;
  WorkerPool pool(kRunThreads);
  QL_TRY(kRecover(journal.old_in_blocks
                      ? SumWholeFileInBlocks(env, old_name, &old_sum, pool)
                      : SumWholeFile(env, old_name, &old_sum)));
  QL_TRY(kRecover(SumWholeFile(env, kNewExtendedName, &new_sum)));
  const char* changed = old_sum.sum.value() != journal.old_file   ? old_name
                        : new_sum.sum.value() != journal.new_file ? kNewExtendedName
                                                                  : nullptr;
  if (changed == nullptr) return {};
  *left = Recovery::kCannotFinish;
  return BoardChangedSince(screen,
                           std::string(changed) + " is not as the copy " +
                               (changed == kNewExtendedName ? "wrote" : "read") + " it",
                           dirs);
}

}  // namespace

Stop HoldRenamedFiles(Env& env, CommitHolds* holds) {
  for (const char* name : {kExtendedName, kNewExtendedName}) {
    holds->emplace_back();
    Status held = env.HoldForChange(name, Change::kRename, &holds->back());
    if (!held.ok()) return RefusedUnchanged(held);
  }
  return {};
}

Stop WriteCommitRecord(Env& env, const Journal& journal, bool* recorded) {
  // From the first byte of the commit record on, the record may be what the
  // next run finds, so "newext.dat" must stay while the record may be there.
  *recorded = true;
  Status journaled = WriteJournal(env, journal);
  if (journaled.ok()) return {};
  // No entry has been touched: without its record the run is one that
  // stopped before its commit.
  Status removed = env.Remove(kJournalName);
  if (removed.ok() || removed.code() == dos::kFileNotFound) *recorded = false;
  return kJournal(journaled);
}

Stop RefuseKeptPointers(Env& env) {
  bool kept = false;
  QL_TRY(kRecover(env.Exists(kOldPointersName, &kept)));
  if (!kept) return {};
  return RefusedUnchanged(Status::Error(
      dos::kAccessDenied,
      "extptr.bak, the old pointers an earlier upgrade kept, is there: it is part of "
      "that upgrade's backup, with extended.bak"));
}

Stop Commit(Env& env, RecordFile& bases, Screen& screen,
            const std::function<void()>& before_swap) {
  // Its name made durable with the first rename's directory sync; a rerun
  // that finds it still unnamed names it.
  bool unnamed = false;
  QL_TRY(kRecover(env.Exists(kNewPointersName, &unnamed)));
  if (unnamed) QL_TRY(kRenameOld(env.Rename(kNewPointersName, kOldPointersName)));
  QL_TRY(RepointAll(env, bases, screen));
  if (before_swap) before_swap();
  return Swap(env, /*old_file_renamed=*/false);
}

// A commit record is present: an earlier run was stopped after it had begun
// to change the board. Which renames it did tells how far it got.
Stop CheckRecovery(Env& env, RecordFile& bases, Screen& screen, const Journal& journal,
                   Recovery* left, BoardSize* counted) {
  bool old_there = false, new_there = false, backup_there = false;
  QL_TRY(kRecover(env.Exists(kExtendedName, &old_there)));
  QL_TRY(kRecover(env.Exists(kNewExtendedName, &new_there)));
  QL_TRY(kRecover(env.Exists(kExtendedBackupName, &backup_there)));

  if (new_there) {
    RecordFile written(env, kNewExtendedName, extended::kSize);
    uint64_t records = 0;
    QL_TRY(kRecover(written.Open()));
    QL_TRY(kRecover(written.Size(&records)));
    QL_TRY(kRecover(written.Close()));
    if (records != journal.new_records) {
      *left = Recovery::kCannotFinish;
      return CannotResume(screen, "newext.dat holds " + std::to_string(records) +
                                      " records, not " +
                                      std::to_string(journal.new_records));
    }
  }

  // The old pointers, kept for a way back, were complete before the commit
  // record. An upgrade begun by an earlier version kept none.
  bool unnamed = false, pointers_there = false;
  QL_TRY(kRecover(env.Exists(kNewPointersName, &unnamed)));
  QL_TRY(kRecover(env.Exists(kOldPointersName, &pointers_there)));
  if (unnamed || pointers_there) {
    RecordFile kept(env, unnamed ? kNewPointersName : kOldPointersName,
                    old_pointer::kSize);
    uint64_t bytes = 0;
    QL_TRY(kRecover(kept.Open()));
    QL_TRY(kRecover(kept.Bytes(&bytes)));
    QL_TRY(kRecover(kept.Close()));
    if (bytes != uint64_t{journal.new_records} * old_pointer::kSize) {
      *left = Recovery::kCannotFinish;
      return CannotResume(
          screen, "extptr.bak holds " + std::to_string(bytes) + " bytes, not " +
                      std::to_string(uint64_t{journal.new_records} * old_pointer::kSize));
    }
  }

  if (old_there && new_there && !backup_there) {
    // Stopped while re-pointing. Count first, so that a board changed since
    // is left alone rather than pointed at the wrong records.
    QL_TRY(screen.OpenExisting(bases));
    RecordFile kept(env, unnamed ? kNewPointersName : kOldPointersName,
                    old_pointer::kSize);
    if (unnamed || pointers_there) QL_TRY(kRecover(kept.Open()));
    Count count(kept.is_open() ? &kept : nullptr);
    QL_TRY(WalkBoard(env, bases, screen, Announce::kQuiet, count));
    if (kept.is_open()) QL_TRY(kRecover(kept.Close()));
    if (count.count() != journal.new_records) {
      *left = Recovery::kCannotFinish;
      return BoardChangedSince(screen,
                               "the directory files hold " +
                                   std::to_string(count.count()) + " descriptions, not " +
                                   std::to_string(journal.new_records),
                               count.dirs());
    }
    if (!count.misplaced().empty()) {
      *left = Recovery::kCannotFinish;
      return BoardChangedSince(screen, count.misplaced(), count.dirs());
    }
    if (count.board() != journal.board) {
      *left = Recovery::kCannotFinish;
      return BoardChangedSince(
          screen, "fbases.dat or a directory file is not as the copy read it",
          count.dirs());
    }
    QL_TRY(RefuseChangedFiles(env, screen, journal, kExtendedName, count.dirs(), left));
    *left = Recovery::kRepointAndSwap;
    *counted = count.size();
  } else if (!old_there && new_there && backup_there) {
    QL_TRY(RefuseChangedFiles(env, screen, journal, kExtendedBackupName, "", left));
    *left = Recovery::kSecondRename;
  } else if (old_there && !new_there && backup_there) {
    *left = Recovery::kRemoveRecord;
  } else {
    *left = Recovery::kCannotFinish;
    return CannotResume(
        screen,
        std::string("expected extended.dat with newext.dat, or extended.bak with ") +
            "one of them; found " + (old_there ? "extended.dat " : "") +
            (new_there ? "newext.dat " : "") + (backup_there ? "extended.bak " : "") +
            "only");
  }
  return {};
}

Stop CompleteRecovery(Env& env, RecordFile& bases, Screen& screen, Recovery left) {
  switch (left) {
    case Recovery::kRepointAndSwap:
      QL_TRY(Commit(env, bases, screen));
      break;
    case Recovery::kSecondRename:
      QL_TRY(Swap(env, /*old_file_renamed=*/true));
      break;
    case Recovery::kRemoveRecord:
      QL_TRY(kJournal(env.Remove(kJournalName)));
      break;
    case Recovery::kCannotFinish:
      break;  // refused above
  }
  return screen.SayCompleted();
}

}  // namespace ql::memo
