#include "qlmemo/upgrade.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/dos_error.h"
#include "common/failure.h"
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
constexpr std::string_view kNewPositionError =
    "Error Getting File Position New Extended.dat";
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

// A step of the run either goes on (nullopt) or ends the run.
using Stop = std::optional<RunEnd>;

#define QL_RETURN_IF_STOP(expr)    \
  do {                             \
    Stop ql_stop_ = (expr);        \
    if (ql_stop_) return ql_stop_; \
  } while (0)

std::string Cat(std::string_view a, std::string_view b) {
  std::string text(a);
  text += b;
  return text;
}

// What a walk does with each entry that has a description pointer.
enum class Pass {
  kCopy,     // copy its description into "newext.dat"
  kCount,    // count it
  kRepoint,  // point it at its new record
};

class Upgrade {
 public:
  Upgrade(Env& env, ConsoleSink& out)
      : env_(env),
        console_(out, Console::OnBreak::kStop),
        bases_(env, kFileBasesName, file_base::kSize),
        new_extended_(env, kNewExtendedName, extended::kSize),
        extended_(env, kExtendedName, old_extended::kSize) {}

  int Run() {
    Stop stop = Main();
    RunEnd end = stop ? *stop : RunEnd::Completed();
    bool failed = end.kind() == RunEnd::Kind::kTestedFailure ||
                  end.kind() == RunEnd::Kind::kRuntimeError;
    return FinishRun(console_, end, kTool, failed && committing_ ? kRerunAdvice : "");
  }

 private:
  Stop Main();
  Stop Recover(const Journal& journal);
  Stop Commit();
  Stop Swap(bool old_file_renamed);
  Stop WalkBases(Pass pass);
  Stop WalkEntries(RecordFile& dir, Pass pass);
  void PrefetchAhead(const RecordFile& dir);
  Stop CopyDescription(RecordFile& dir, uint64_t entry_no, int32_t pointer);
  Stop Repoint(RecordFile& dir, uint64_t entry_no, int32_t pointer);

  Stop Say(std::string_view line) { return Show(console_.WriteLine(line)); }
  Stop Show(const Status& written) {
    if (written.ok()) return {};
    if (written.code() == kBreakStop) return RunEnd::Break();
    return RunEnd::RuntimeError(written, place::kConsole);
  }
  static Stop Check(const Status& s, ErrorPlace place) {
    if (s.ok()) return {};
    return RunEnd::RuntimeError(s, place);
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
  RecordFile bases_;
  RecordFile new_extended_;
  RecordFile extended_;

  uint8_t base_[file_base::kSize] = {};
  uint8_t entry_[dir_entry::kSize] = {};
  uint8_t old_record_[old_extended::kSize] = {};
  uint8_t record_[extended::kSize] = {};

  uint64_t old_records_ = 0;  // whole records in "extended.dat"
  uint32_t next_record_ = 0;  // the number the next new record gets
  bool dir_changed_ = false;  // the walked directory file has been written
  bool committing_ = false;   // entries may have been re-pointed
};

Stop Upgrade::Main() {
  QL_RETURN_IF_STOP(Say(kBanner));
  QL_RETURN_IF_STOP(Say(""));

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
  QL_RETURN_IF_STOP(OpenExisting(extended_));
  QL_RETURN_IF_STOP(Check(extended_.Size(&old_records_), place::kReadOld));
  // Once a directory file has been sorted, its pointers jump all over the
  // old file: reading them through a view costs no system call each.
  QL_RETURN_IF_STOP(Check(extended_.ReadThroughView(), place::kReadOld));

  QL_RETURN_IF_STOP(Say(kConverting));
  QL_RETURN_IF_STOP(WalkBases(Pass::kCopy));
  QL_RETURN_IF_STOP(Show(console_.Write(kCompleted)));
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
  QL_RETURN_IF_STOP(Check(new_extended_.Sync(), place::kCloseNew));
  QL_RETURN_IF_STOP(Check(new_extended_.Close(), place::kCloseNew));
  QL_RETURN_IF_STOP(Check(extended_.Close(), place::kCloseOld));
  QL_RETURN_IF_STOP(Check(WriteJournal(env_, {next_record_}), place::kJournal));

  committing_ = true;
  next_record_ = 0;
  QL_RETURN_IF_STOP(WalkBases(Pass::kRepoint));
  QL_RETURN_IF_STOP(Check(bases_.Close(), place::kCloseBases));
  return Swap(/*old_file_renamed=*/false);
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
  return Show(console_.Write(kCompleted));
}

Stop Upgrade::WalkBases(Pass pass) {
  QL_RETURN_IF_STOP(Check(bases_.Seek(0), place::kReadBase));
  for (;;) {
    bool at_end = false;
    QL_RETURN_IF_STOP(Check(bases_.AtEnd(&at_end), place::kBasesEnd));
    if (at_end) return {};
    QL_RETURN_IF_STOP(Check(bases_.Read(base_), place::kReadBase));
    RecordFile dir(env_, DirFileName(base_), dir_entry::kSize);
    if (pass == Pass::kCopy) {
      QL_RETURN_IF_STOP(Say(Cat(kDirectoryNameIs, DirName(base_))));
      QL_RETURN_IF_STOP(OpenExisting(dir));
    } else {
      QL_RETURN_IF_STOP(Check(dir.Open(), place::kOpenDir));
    }
    QL_RETURN_IF_STOP(WalkEntries(dir, pass));
  }
}

Stop Upgrade::WalkEntries(RecordFile& dir, Pass pass) {
  dir_changed_ = false;
  for (;;) {
    bool at_end = false;
    QL_RETURN_IF_STOP(Check(dir.AtEnd(&at_end), place::kEntriesEnd));
    if (at_end) break;
    uint64_t entry_no = 0;
    Status known = dir.Position(&entry_no);
    if (!known.ok())
      return Report({Cat(kPositionError, dir.name()), Cat(kPointerIs, "0")}, known);
    QL_RETURN_IF_STOP(Check(dir.Read(entry_), place::kReadEntry));
    if (pass == Pass::kCopy) PrefetchAhead(dir);
    int32_t pointer = GetLongint(entry_, dir_entry::kDescPointer);
    if (pointer == dir_entry::kNoDescription) continue;
    switch (pass) {
      case Pass::kCopy:
        QL_RETURN_IF_STOP(CopyDescription(dir, entry_no, pointer));
        break;
      case Pass::kCount:
        ++next_record_;
        break;
      case Pass::kRepoint:
        QL_RETURN_IF_STOP(Repoint(dir, entry_no, pointer));
        break;
    }
  }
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
  uint64_t number = 0;
  Status known = new_extended_.Position(&number);
  if (!known.ok()) return Report({kNewPositionError, Cat(kPointerIs, "0")}, known);
  QL_RETURN_IF_STOP(Check(new_extended_.Write(record_), place::kWriteNew));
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

int RunQlmemo(Env& env, ConsoleSink& out) { return Upgrade(env, out).Run(); }

}  // namespace ql::memo
