#include "qlmemo/check.h"

#include <memory>
#include <string>
#include <utility>

#include "common/board_names.h"
#include "common/checksum.h"
#include "common/dos_error.h"
#include "common/upgrade_mark.h"
#include "qlmemo/file_sum.h"
#include "qlmemo/layout.h"
#include "qlmemo/places.h"
#include "qlmemo/records.h"
#include "qlmemo/undo_record.h"
#include "qlmemo/walk.h"

namespace ql::memo {

Stop Changed(const std::string& what) {
  return Outcome::Refused(
      Status::Error(dos::kAccessDenied,
                    what + " changed while the upgrade was reading the board (an upload "
                           "or an edit?): nothing was changed; take the board down and "
                           "run qlmemo again"));
}

namespace {

// The board carries no mark of the upgrade: what the copy saw of the
// pointers, read both ways, tells (qlmemo/layout.h). Upgraded data, and
// data that could be either, stop the run as a second run over an upgraded
// board stops, at its first rename. --old-layout takes data that could be
// either for old, but not where the evidence leans to nine-line records:
// converting those again garbles every description.
Stop RefuseUpgradedData(const BoardRead& read, bool old_layout) {
  const LayoutEvidence& layout = read.layout;
  const DescriptionLayout leaning = layout.Leaning();
  // What the described entries show, said in every refusal.
  const std::string shown = "its " + std::to_string(read.descriptions) +
                            " described entries show " + layout.Why();
  std::string why;
  switch (layout.Decide()) {
    case DescriptionLayout::kOld:
      return std::nullopt;
    case DescriptionLayout::kUpgraded:
      why = "extended.dat holds nine-line records: " + shown +
            "; this board has been upgraded already, and its extended.bak was removed; "
            "nothing was changed";
      break;
    case DescriptionLayout::kUnclear:
      if (old_layout && leaning != DescriptionLayout::kUpgraded) return std::nullopt;
      if (old_layout) {
        why = "extended.dat is not upgraded with --old-layout: " + shown +
              ", so it leans to nine-line records, which an upgrade would garble; "
              "nothing was changed";
        break;
      }
      why = "extended.dat may have been upgraded already (its extended.bak removed): " +
            shown + ", so it cannot be told which";
      if (leaning == DescriptionLayout::kUpgraded) {
        why += "; it leans to nine-line records, upgraded already; nothing was changed";
      } else {
        why += std::string("; ") +
               (leaning == DescriptionLayout::kOld ? "it leans to four-line records; "
                                                   : "") +
               "nothing was changed. If this board was never upgraded, run qlmemo "
               "--old-layout";
      }
      break;
  }
  return Outcome::RuntimeError(Status::Error(dos::kAccessDenied, why), place::kRenameOld);
}

// Every record as the copy read it. Each directory file is read whole in
// large blocks, not entry by entry: the copy summed every byte of it. Its
// last block is summed while the next file is read (SumsBehind), and the
// file is compared with what the copy read then; every stop of the walk
// first compares the last file read, so that a change is still the first
// thing found, as where each file was compared at once.
class Unchanged final : public BoardVisitor {
 public:
  Unchanged(Env& env, const BoardRead& read, WorkerPool& pool, CommitHolds* holds)
      : env_(env), read_(read), pool_(pool), holds_(holds), sums_(pool) {}

  bool ReadsEntries() const override { return false; }
  Stop OnBase(uint64_t base_no, const uint8_t* base) override {
    Checksum record;
    record.Add(base, file_base::kSize);
    if (base_no >= read_.bases.size() ||
        record != read_.bases[static_cast<size_t>(base_no)].record)
      return Resolve(Changed(kFileBasesName));
    return {};
  }
  Stop OnDescription(const EntryAt&, bool*) override { return {}; }
  // The commit opens every directory file again to re-point it, one with
  // no pointer too: each is held through the open this walk made of it, so
  // no second open is needed.
  Stop OnDirEnd(uint64_t base_no, RecordFile& dir) override {
    std::unique_ptr<File> file;
    Status released = dir.Release(&file);
    if (!released.ok()) return Resolve(FailurePlace(place::kCloseDir)(released));
    Read& now = reads_[base_no % 2];
    Status read = sums_.Read(*file, &now.sum);
    // The file before is summed now.
    QL_TRY(CompareLast());
    if (!read.ok()) return FailurePlace(place::kReadEntry)(read);
    now.base_no = base_no;
    now.name = dir.name();
    last_ = &now;
    holds_->emplace_back();
    Status held = env_.KeepForRewrite(dir.name(), std::move(file), &holds_->back());
    if (!held.ok()) return Resolve(RefusedUnchanged(held));
    return {};
  }
  Stop OnDirFailed(uint64_t, Stop stop) override { return Resolve(std::move(stop)); }
  // The descriptions last, as late as can be: read whole, so that an edit
  // in place is seen whatever the file's times say.
  Stop OnEnd(uint64_t bases) override {
    QL_TRY(Resolve({}));
    if (bases != read_.bases.size()) return Changed(kFileBasesName);
    FileSum now;
    QL_TRY(FailurePlace(place::kReadOld, "reading extended.dat again")(
        SumWholeFileInBlocks(env_, kExtendedName, &now, pool_,
                             read_.gathered ? SumBy::kReads : SumBy::kView)));
    if (!(now == read_.extended)) return Changed(kExtendedName);
    return {};
  }

  // A change of the last file read, else `stop`.
  Stop Resolve(Stop stop) {
    sums_.Finish();
    QL_TRY(CompareLast());
    return stop;
  }

 private:
  // A directory file read, not yet compared with what the copy read.
  struct Read {
    uint64_t base_no = 0;
    std::string name;
    FileSum sum;
  };

  // Once the last file read is summed whole.
  Stop CompareLast() {
    const Read* last = last_;
    last_ = nullptr;
    if (last == nullptr ||
        last->sum == read_.bases[static_cast<size_t>(last->base_no)].dir)
      return {};
    return Changed(last->name);
  }

  Env& env_;
  const BoardRead& read_;
  WorkerPool& pool_;
  CommitHolds* holds_;
  SumsBehind sums_;
  // The file being read and the one before it, by turns.
  Read reads_[2];
  const Read* last_ = nullptr;
};

}  // namespace

// An empty "fbases.dat" points at no description: every one would go to
// the backup and none to the new file. Beside descriptions it is no board
// to convert; beside an empty "extended.dat" nothing is lost.
Stop RefuseEmptyBases(RecordFile& bases, uint64_t old_bytes, Screen& screen) {
  uint64_t bases_bytes = 0;
  QL_TRY(FailurePlace(place::kReadBase)(bases.Bytes(&bases_bytes)));
  if (bases_bytes != 0 || old_bytes == 0) return {};
  return screen.Report(
      {kNotDataDirectory},
      Status::Error(dos::kFileNotFound,
                    "fbases.dat is empty beside an extended.dat of " +
                        std::to_string(old_bytes) +
                        " bytes: the board's file bases are missing, and every "
                        "description would be left behind; nothing was changed"));
}

Stop RefuseBadPointer(const EntryAt& entry, uint64_t old_records) {
  const int32_t pointer = entry.pointer;
  if (pointer >= 0 && static_cast<uint64_t>(pointer) < old_records) return {};
  return Outcome::RuntimeError(
      Status::Error(dos::kDiskReadError,
                    entry.dir.name() + ": record " + std::to_string(entry.number) +
                        ": description pointer " + std::to_string(pointer) +
                        " names no record of extended.dat, which holds " +
                        std::to_string(old_records)),
      place::kReadOld);
}

Stop RefuseUpgradedBoard(Env& env, const BoardRead& read, bool old_layout) {
  bool backup_exists = false;
  QL_TRY(
      FailurePlace(place::kRenameOld)(env.Exists(kExtendedBackupName, &backup_exists)));
  if (backup_exists) {
    return Outcome::RuntimeError(
        Status::Error(
            dos::kAccessDenied,
            "cannot rename extended.dat to extended.bak: extended.bak already "
            "exists, so this board looks upgraded already; nothing was changed"),
        place::kRenameOld);
  }
  return RefuseUpgradedData(read, old_layout);
}

// As late as it can be before the commit record: a board that took an
// upload since the copy read it would be pointed at the wrong records.
// "fbases.dat" is opened again to see it as it is now.
Stop CheckUnchanged(Env& env, RecordFile& bases, Screen& screen, const BoardRead& read,
                    WorkerPool& pool, CommitHolds* holds) {
  QL_TRY(FailurePlace(place::kReadBase)(bases.Open()));
  Unchanged unchanged(env, read, pool, holds);
  // A stop of the walk's own, its read of "fbases.dat" say, comes after a
  // change of the file before.
  Stop walked = WalkBoard(env, bases, screen, Announce::kQuiet, unchanged);
  return walked ? unchanged.Resolve(std::move(walked)) : walked;
}

Stop LockBoard(Env& env, const Gate& gate, std::unique_ptr<DirectoryLock>* lock) {
  Status locked =
      env.LockDataDirectory(gate.checking() ? Intent::kCheck : Intent::kRun, lock);
  if (locked.ok()) return {};
  return gate.Pass(Outcome::Refused(locked));
}

Stop RefuseNotDataDirectory(Env& env, Screen& screen, const Gate& gate) {
  std::string problem;
  QL_TRY(gate.Pass(FailurePlace(place::kLookAtBoard,
                                "looking at the board's files")(CheckBoardNames(
      env,
      {kFileBasesName, kExtendedName, kNewExtendedName, kExtendedBackupName,
       kOldPointersName, kJournalName, kUndoJournalName, kUndoPlanName, kQlmemoMark.name},
      &problem))));
  if (problem.empty()) return {};
  return gate.Pass(
      screen.Report({kNotDataDirectory}, Status::Error(dos::kAccessDenied, problem)));
}

}  // namespace ql::memo
