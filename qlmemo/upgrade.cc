#include "qlmemo/upgrade.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/board_names.h"
#include "common/checksum.h"
#include "common/dos_error.h"
#include "common/failure.h"
#include "common/keyboard_break.h"
#include "common/le.h"
#include "common/record_file.h"
#include "qlmemo/descriptions.h"
#include "qlmemo/journal.h"
#include "qlmemo/places.h"
#include "qlmemo/records.h"

namespace ql::memo {
namespace {

constexpr std::string_view kBanner =
    "QLMEMO - Upgrades Quorlane to the new 10 line description format.";
constexpr std::string_view kNotDataDirectory = "Must Run in Quorlane DATA directory";
constexpr std::string_view kConverting =
    "Converting old descriptions to FILE_ID.DIZ compatable";
constexpr std::string_view kDirectoryNameIs = "Directory Name is ";
constexpr std::string_view kCompleted = "Processing Completed ";
constexpr std::string_view kPositionError = "Error Getting File Position";
constexpr std::string_view kSeekExtendedError = "Error Seeking Extended.dat";
constexpr std::string_view kSeekError = "Error Seeking ";
constexpr std::string_view kPointerIs = "Pointer = ";
constexpr std::string_view kResuming = "Completing an interrupted upgrade";
constexpr std::string_view kCannotResume = "Cannot complete the interrupted upgrade: ";

constexpr const char* kTool = "qlmemo";
constexpr const char* kRerunAdvice =
    "the upgrade is part done and nothing is lost: run qlmemo again to complete it";

// How far ahead of the walk a description is sent for: enough entries that
// memory has answered by the time the walk gets there.
constexpr uint64_t kPrefetchEntries = 16;

std::string Cat(std::string_view a, std::string_view b) {
  std::string text(a);
  text += b;
  return text;
}

// What a walk does with each entry that has a description pointer.
enum class Pass {
  kCopy,     // copy its description into "newext.dat"; take the checksums
  kVerify,   // check that every file still holds what the copy read
  kCount,    // count it
  kRepoint,  // point it at its new record
};

class Upgrade {
 public:
  Upgrade(Env& env, ConsoleSink& out, ConsoleSink& err)
      : env_(env),
        console_(out, Console::OnBreak::kStop),
        log_(kTool, err),
        bases_(env, kFileBasesName, file_base::kSize),
        new_extended_(env, kNewExtendedName, extended::kSize),
        extended_(env, kExtendedName, old_extended::kSize) {}

  int Run() {
    Stop end = StartOrResume();
    if (end && !committing_ && created_new_) DiscardNewExtended();
    if (!end && BreakRequested()) {
      log_.Tell(
          "the upgrade is complete: the keyboard break came while it was finishing, "
          "so it ends with exit status 255");
    }
    bool failed = end && (end->kind() == RunEnd::Kind::kTestedFailure ||
                          end->kind() == RunEnd::Kind::kRuntimeError);
    return FinishRun(console_, end, log_, failed && committing_ ? kRerunAdvice : "");
  }

 private:
  Stop StartOrResume();
  Stop Recover(const Journal& journal);
  Stop Commit();
  Stop RefuseUpgradedData();
  Stop Swap(bool old_file_renamed);
  Stop WalkBases(Pass pass);
  Stop WalkEntries(RecordFile& dir, size_t base_no, Pass pass);
  void DiscardNewExtended();
  static Stop Changed(const std::string& what);
  void PrefetchAhead(const RecordFile& dir);
  Stop CopyDescription(RecordFile& dir, uint64_t entry_no, int32_t pointer);
  Stop Repoint(RecordFile& dir, uint64_t entry_no, int32_t pointer);

  Stop Say(std::string_view line) {
    return CheckWritten(console_.WriteLine(line), place::kConsole);
  }
  Stop SayCompleted() {
    return CheckWritten(console_.Write(kCompleted), place::kConsole);
  }
  // A failure the step tests itself: its message lines, then the stop.
  Stop Report(std::initializer_list<std::string_view> lines, const Status& why) {
    for (std::string_view line : lines) QL_RETURN_IF_STOP(Say(line));
    return RunEnd::TestedFailure(why);
  }
  Stop OpenExisting(RecordFile& file) {
    Status opened = file.Open();
    if (!opened.ok()) return Report({kNotDataDirectory}, opened);
    return {};
  }

  Env& env_;
  Console console_;
  OperatorLog log_;
  RecordFile bases_;
  RecordFile new_extended_;
  RecordFile extended_;

  uint8_t base_[file_base::kSize] = {};
  uint8_t entry_[dir_entry::kSize] = {};
  uint8_t old_record_[old_extended::kSize] = {};
  uint8_t record_[extended::kSize] = {};

  std::unique_ptr<DirectoryLock> lock_;
  uint64_t old_bytes_ = 0;     // the size of "extended.dat"
  uint64_t old_records_ = 0;   // whole records in "extended.dat"
  uint32_t next_record_ = 0;   // the number the next new record gets
  bool in_walk_order_ = true;  // every pointer so far was its entry's new number
  // What the copy read of each base: its record, and its directory file.
  struct BaseRead {
    Checksum record;
    Checksum dir;
  };
  std::vector<BaseRead> read_;
  bool dir_changed_ = false;  // the walked directory file has been written
  bool created_new_ = false;  // this run created "newext.dat"
  bool committing_ = false;   // entries may have been re-pointed
};

Stop Upgrade::StartOrResume() {
  QL_RETURN_IF_STOP(Say(kBanner));
  QL_RETURN_IF_STOP(Say(""));
  Status locked = env_.LockDataDirectory(&lock_);
  if (!locked.ok()) return RunEnd::Refused(locked);
  std::string problem;
  QL_RETURN_IF_STOP(
      Check(CheckBoardNames(env_,
                            {kFileBasesName, kExtendedName, kNewExtendedName,
                             kExtendedBackupName, kJournalName},
                            &problem),
            place::kLookAtBoard, "looking at the board's files"));
  if (!problem.empty()) {
    return Report({kNotDataDirectory}, Status::Error(dos::kAccessDenied, problem));
  }

  Journal journal;
  JournalState state = JournalState::kNone;
  QL_RETURN_IF_STOP(Check(ReadJournal(env_, &journal, &state), place::kJournal));
  if (state == JournalState::kValid) return Recover(journal);
  if (state == JournalState::kTorn) {
    // Torn while it was written: no entry had been touched yet.
    QL_RETURN_IF_STOP(Check(env_.Remove(kJournalName), place::kJournal));
  }

  QL_RETURN_IF_STOP(OpenExisting(bases_));
  Status created = new_extended_.Create();
  if (!created.ok()) return Report({kNotDataDirectory}, created);
  created_new_ = true;
  QL_RETURN_IF_STOP(OpenExisting(extended_));
  QL_RETURN_IF_STOP(Check(extended_.Size(&old_records_), place::kReadOld));
  QL_RETURN_IF_STOP(Check(extended_.Bytes(&old_bytes_), place::kReadOld));
  // Once a directory file has been sorted, its pointers jump all over the
  // old file: reading them through a view costs no system call each.
  QL_RETURN_IF_STOP(Check(extended_.ReadThroughView(), place::kReadOld));

  QL_RETURN_IF_STOP(Say(kConverting));
  QL_RETURN_IF_STOP(WalkBases(Pass::kCopy));
  QL_RETURN_IF_STOP(SayCompleted());
  return Commit();
}

// Every directory file has been read whole and every description copied;
// nothing of the board has changed yet. From here on a keyboard break waits
// for the end of the run.
Stop Upgrade::Commit() {
  bool backup_exists = false;
  QL_RETURN_IF_STOP(
      Check(env_.Exists(kExtendedBackupName, &backup_exists), place::kRenameOld));
  if (backup_exists) {
    return RunEnd::RuntimeError(
        Status::Error(
            dos::kAccessDenied,
            "cannot rename extended.dat to extended.bak: extended.bak already "
            "exists, so this board looks upgraded already; nothing was changed"),
        place::kRenameOld);
  }
  QL_RETURN_IF_STOP(RefuseUpgradedData());
  // Before the sync, which makes the owner and mode durable with the data.
  bool kept_owner = false;
  QL_RETURN_IF_STOP(
      Check(env_.CopyOwnerAndMode(kExtendedName, kNewExtendedName, &kept_owner),
            place::kCloseNew, "giving newext.dat the owner and mode of extended.dat"));
  if (!kept_owner) {
    log_.Tell(
        "the new extended.dat belongs to the user who ran qlmemo, not to the owner of "
        "the old one: only root may give a file away; its mode is that of the old file");
  }
  QL_RETURN_IF_STOP(Check(new_extended_.Sync(), place::kCloseNew));
  QL_RETURN_IF_STOP(Check(new_extended_.Close(), place::kCloseNew));
  QL_RETURN_IF_STOP(Check(extended_.Close(), place::kCloseOld));
  // As late as it can be before the commit record: a board that took an
  // upload since the copy read it would be pointed at the wrong records.
  // "fbases.dat" is opened again to see it as it is now.
  QL_RETURN_IF_STOP(Check(bases_.Open(), place::kReadBase));
  QL_RETURN_IF_STOP(WalkBases(Pass::kVerify));
  // From the first byte of the commit record on, the record may be what the
  // next run finds, so "newext.dat" must stay while the record may be there.
  committing_ = true;
  if (Status journaled = WriteJournal(env_, {next_record_}); !journaled.ok()) {
    // No entry has been touched: without its record the run is one that
    // stopped before its commit.
    Status removed = env_.Remove(kJournalName);
    if (removed.ok() || removed.code() == dos::kFileNotFound) committing_ = false;
    return Check(journaled, place::kJournal);
  }
  next_record_ = 0;
  QL_RETURN_IF_STOP(WalkBases(Pass::kRepoint));
  QL_RETURN_IF_STOP(Check(bases_.Close(), place::kCloseBases));
  return Swap(/*old_file_renamed=*/false);
}

// The board carries no version mark. Data that a complete upgrade wrote is
// told by the whole of this: "extended.dat" is a whole number of nine-line
// records, one for each entry with a pointer; every entry points at its own
// number in walk order; and every record reads as a nine-line one, with some
// text in it. Four-line records fit that only by a pattern of empty records no
// board makes; and data without any text converts to the same bytes again,
// so nothing is lost by taking it for old data. The size alone cannot tell:
// four nine-line records take the room of nine four-line ones.
Stop Upgrade::RefuseUpgradedData() {
  if (old_bytes_ == 0 || old_bytes_ % extended::kSize != 0 ||
      old_bytes_ / extended::kSize != next_record_ || !in_walk_order_) {
    return std::nullopt;
  }
  RecordFile data(env_, kExtendedName, extended::kSize);
  QL_RETURN_IF_STOP(Check(data.Open(), place::kReadOld));
  bool any_text = false;
  for (uint32_t i = 0; i < next_record_; ++i) {
    QL_RETURN_IF_STOP(Check(data.Read(record_), place::kReadOld));
    if (!ReadsAsExtendedRecord(record_, &any_text))
      return Check(data.Close(), place::kReadOld);
  }
  QL_RETURN_IF_STOP(Check(data.Close(), place::kReadOld));
  if (!any_text) return std::nullopt;
  return RunEnd::RuntimeError(
      Status::Error(dos::kAccessDenied,
                    "extended.dat holds nine-line records that every entry points at "
                    "in order: this board has been upgraded already, and its "
                    "extended.bak was removed; nothing was changed"),
      place::kRenameOld);
}

Stop Upgrade::Changed(const std::string& what) {
  return RunEnd::Refused(
      Status::Error(dos::kAccessDenied,
                    what + " changed while the upgrade was reading the board (an upload "
                           "or an edit?): nothing was changed; take the board down and "
                           "run qlmemo again"));
}

void Upgrade::DiscardNewExtended() {
  // A scratch file of the size of the board's descriptions: a full disk
  // must not stay full of it.
  if (Status s = new_extended_.Close(); !s.ok() && s.code() != dos::kFileNotOpen) {
    log_.Tell(s.detail());
  }
  if (Status s = env_.Remove(kNewExtendedName); !s.ok()) {
    log_.Tell(s.detail() + "; newext.dat may be deleted");
  }
}

// "fbases.dat" is closed before this, so that removing the commit record
// is the run's last file operation: a run stopped at any earlier point
// leaves the record for the next run to finish from.
Stop Upgrade::Swap(bool old_file_renamed) {
  if (!old_file_renamed) {
    QL_RETURN_IF_STOP(
        Check(env_.Rename(kExtendedName, kExtendedBackupName), place::kRenameOld));
    QL_RETURN_IF_STOP(Check(env_.SyncDir(kExtendedBackupName), place::kRenameOld));
  }
  QL_RETURN_IF_STOP(
      Check(env_.Rename(kNewExtendedName, kExtendedName), place::kRenameNew));
  QL_RETURN_IF_STOP(Check(env_.SyncDir(kExtendedName), place::kRenameNew));
  // No directory sync after the removal: should a power cut undo it, the
  // record comes back beside a complete upgrade, and the next run only
  // removes it again.
  return Check(env_.Remove(kJournalName), place::kJournal);
}

// A commit record is present: an earlier run was stopped after it had begun
// to change the board. Which renames it did tells how far it got.
Stop Upgrade::Recover(const Journal& journal) {
  committing_ = true;
  QL_RETURN_IF_STOP(Say(kResuming));
  bool old_there = false, new_there = false, backup_there = false;
  QL_RETURN_IF_STOP(Check(env_.Exists(kExtendedName, &old_there), place::kRecover));
  QL_RETURN_IF_STOP(Check(env_.Exists(kNewExtendedName, &new_there), place::kRecover));
  QL_RETURN_IF_STOP(
      Check(env_.Exists(kExtendedBackupName, &backup_there), place::kRecover));

  auto cannot = [this](const std::string& why) {
    return Report({Cat(kCannotResume, why)},
                  Status::Error(dos::kFileNotFound, Cat("interrupted upgrade: ", why)));
  };

  if (new_there) {
    RecordFile written(env_, kNewExtendedName, extended::kSize);
    uint64_t records = 0;
    QL_RETURN_IF_STOP(Check(written.Open(), place::kRecover));
    QL_RETURN_IF_STOP(Check(written.Size(&records), place::kRecover));
    QL_RETURN_IF_STOP(Check(written.Close(), place::kRecover));
    if (records != journal.new_records) {
      return cannot("newext.dat holds " + std::to_string(records) + " records, not " +
                    std::to_string(journal.new_records));
    }
  }

  if (old_there && new_there && !backup_there) {
    // Stopped while re-pointing. Count first, so that a board changed since
    // is left alone rather than pointed at the wrong records.
    QL_RETURN_IF_STOP(OpenExisting(bases_));
    next_record_ = 0;
    QL_RETURN_IF_STOP(WalkBases(Pass::kCount));
    if (next_record_ != journal.new_records) {
      return cannot("the directory files hold " + std::to_string(next_record_) +
                    " descriptions, not " + std::to_string(journal.new_records));
    }
    next_record_ = 0;
    QL_RETURN_IF_STOP(WalkBases(Pass::kRepoint));
    QL_RETURN_IF_STOP(Check(bases_.Close(), place::kCloseBases));
    QL_RETURN_IF_STOP(Swap(/*old_file_renamed=*/false));
  } else if (!old_there && new_there && backup_there) {
    QL_RETURN_IF_STOP(Swap(/*old_file_renamed=*/true));
  } else if (old_there && !new_there && backup_there) {
    QL_RETURN_IF_STOP(Check(env_.Remove(kJournalName), place::kJournal));
  } else {
    return cannot(
        std::string("expected extended.dat with newext.dat, or extended.bak with ") +
        "one of them; found " + (old_there ? "extended.dat " : "") +
        (new_there ? "newext.dat " : "") + (backup_there ? "extended.bak " : "") +
        "only");
  }
  return SayCompleted();
}

Stop Upgrade::WalkBases(Pass pass) {
  QL_RETURN_IF_STOP(Check(bases_.Seek(0), place::kReadBase));
  for (size_t base_no = 0;; ++base_no) {
    bool at_end = false;
    QL_RETURN_IF_STOP(Check(bases_.AtEnd(&at_end), place::kBasesEnd));
    if (at_end) {
      if (pass == Pass::kVerify && base_no != read_.size())
        return Changed(kFileBasesName);
      return std::nullopt;
    }
    QL_RETURN_IF_STOP(Check(bases_.Read(base_), place::kReadBase));
    Checksum record;
    record.Add(base_, file_base::kSize);
    if (pass == Pass::kCopy) read_.push_back({record, {}});
    if (pass == Pass::kVerify &&
        (base_no >= read_.size() || record != read_[base_no].record))
      return Changed(kFileBasesName);
    RecordFile dir(env_, DirFileName(base_), dir_entry::kSize);
    const std::string opening = "file base " + std::to_string(base_no) + " (" +
                                std::string(DirName(base_)) +
                                "): opening its directory file";
    if (pass == Pass::kCopy) {
      QL_RETURN_IF_STOP(Say(Cat(kDirectoryNameIs, DirName(base_))));
      Status opened = dir.Open();
      if (!opened.ok()) return Report({kNotDataDirectory}, WhileDoing(opening, opened));
    } else {
      QL_RETURN_IF_STOP(Check(dir.Open(), place::kOpenDir, opening));
    }
    QL_RETURN_IF_STOP(WalkEntries(dir, base_no, pass));
  }
}

Stop Upgrade::WalkEntries(RecordFile& dir, size_t base_no, Pass pass) {
  dir_changed_ = false;
  Checksum walked;
  for (;;) {
    bool at_end = false;
    QL_RETURN_IF_STOP(Check(dir.AtEnd(&at_end), place::kEntriesEnd));
    if (at_end) break;
    uint64_t entry_no = 0;
    Status known = dir.Position(&entry_no);
    if (!known.ok())
      return Report({Cat(kPositionError, dir.name()), Cat(kPointerIs, "0")}, known);
    QL_RETURN_IF_STOP(Check(dir.Read(entry_), place::kReadEntry));
    if (pass == Pass::kCopy || pass == Pass::kVerify)
      walked.Add(entry_, dir_entry::kSize);
    if (pass == Pass::kCopy) PrefetchAhead(dir);
    int32_t pointer = GetLongint(entry_, dir_entry::kDescPointer);
    if (pointer == dir_entry::kNoDescription) continue;
    switch (pass) {
      case Pass::kCopy:
        QL_RETURN_IF_STOP(CopyDescription(dir, entry_no, pointer));
        break;
      case Pass::kVerify:
        break;
      case Pass::kCount:
        ++next_record_;
        break;
      case Pass::kRepoint:
        QL_RETURN_IF_STOP(Repoint(dir, entry_no, pointer));
        break;
    }
  }
  if (pass == Pass::kCopy) read_[base_no].dir = walked;
  if (pass == Pass::kVerify && walked != read_[base_no].dir) return Changed(dir.name());
  if (dir_changed_) QL_RETURN_IF_STOP(Check(dir.Sync(), place::kWriteEntry));
  return Check(dir.Close(), place::kCloseDir);
}

// In a sorted directory file the pointers jump all over the old file, and
// each description's bytes would be waited for in turn. Sending for the one
// of an entry some way ahead lets that wait overlap the work between.
void Upgrade::PrefetchAhead(const RecordFile& dir) {
  const uint8_t* ahead = dir.Peek(kPrefetchEntries);
  if (ahead == nullptr) return;
  int32_t pointer = GetLongint(ahead, dir_entry::kDescPointer);
  if (pointer >= 0 && static_cast<uint64_t>(pointer) < old_records_) {
    extended_.WillRead(static_cast<uint64_t>(pointer));
  }
}

Stop Upgrade::CopyDescription(RecordFile& dir, uint64_t entry_no, int32_t pointer) {
  if (pointer < 0 || static_cast<uint64_t>(pointer) >= old_records_) {
    return RunEnd::RuntimeError(
        Status::Error(dos::kDiskReadError,
                      dir.name() + ": record " + std::to_string(entry_no) +
                          ": description pointer " + std::to_string(pointer) +
                          " names no record of extended.dat, which holds " +
                          std::to_string(old_records_)),
        place::kReadOld);
  }
  Status sought = extended_.Seek(static_cast<uint64_t>(pointer));
  if (!sought.ok()) {
    return Report({kSeekExtendedError, Cat(kPointerIs, std::to_string(pointer))}, sought);
  }
  QL_RETURN_IF_STOP(Check(extended_.Read(old_record_), place::kReadOld));
  BuildExtendedRecord(old_record_, record_);
  // The entry learns its new number in the re-pointing walk, from the walk
  // order: nothing here needs the position of "newext.dat".
  QL_RETURN_IF_STOP(Check(new_extended_.Write(record_), place::kWriteNew));
  if (static_cast<uint32_t>(pointer) != next_record_) in_walk_order_ = false;
  ++next_record_;
  return {};
}

// New numbers follow the walk order, so an entry already pointed at its new
// record by an interrupted run gets the same number again.
Stop Upgrade::Repoint(RecordFile& dir, uint64_t entry_no, int32_t pointer) {
  int32_t number = static_cast<int32_t>(next_record_++);
  if (pointer == number) return {};
  PutLongint(entry_, dir_entry::kDescPointer, number);
  Status sought = dir.Seek(entry_no);
  if (!sought.ok()) {
    return Report(
        {Cat(kSeekError, dir.name()), Cat(kPointerIs, std::to_string(entry_no))}, sought);
  }
  QL_RETURN_IF_STOP(Check(dir.Write(entry_), place::kWriteEntry));
  dir_changed_ = true;
  return {};
}

}  // namespace

int RunQlmemo(Env& env, ConsoleSink& out, ConsoleSink& err) {
  return Upgrade(env, out, err).Run();
}

}  // namespace ql::memo
