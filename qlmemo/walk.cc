#include "qlmemo/walk.h"

#include <memory>
#include <string>
#include <vector>

#include "common/le.h"
#include "qlmemo/descriptions.h"
#include "qlmemo/places.h"
#include "qlmemo/records.h"

namespace ql::memo {
namespace {

constexpr FailurePlace kBasesEnd(place::kBasesEnd);
constexpr FailurePlace kReadBase(place::kReadBase);
constexpr FailurePlace kEntriesEnd(place::kEntriesEnd);
constexpr FailurePlace kReadEntry(place::kReadEntry);
constexpr FailurePlace kSyncDir(place::kWriteEntry);
constexpr FailurePlace kCloseDir(place::kCloseDir);

// Directory files that a visitor wrote to wait here for their syncs, which
// are then made a batch at a time rather than each before the next file is
// opened: the sync of a file written just before waits for a commit of the
// file system's journal, and the syncs of a batch written together share
// the first one's. Every file is durable before the walk's end; the batch
// is bounded so that the files held open stay few.
class DurableLater {
 public:
  Stop Add(RecordFile& dir) {
    std::unique_ptr<File> file;
    QL_TRY(kSyncDir(dir.Release(&file)));
    waiting_.push_back(std::move(file));
    if (waiting_.size() < kBatch) return {};
    return SyncAll();
  }
  // A stop before this leaves the files unsynced: the run that finishes
  // the job writes them all again.
  Stop SyncAll() {
    for (std::unique_ptr<File>& file : waiting_) QL_TRY(kSyncDir(file->Sync()));
    for (std::unique_ptr<File>& file : waiting_) QL_TRY(kCloseDir(file->Close()));
    waiting_.clear();
    return {};
  }

 private:
  static constexpr size_t kBatch = 32;
  std::vector<std::unique_ptr<File>> waiting_;
};

// A directory file that cannot be opened, or measured.
Stop OpenFailed(const Status& opened, Screen& screen, Announce announce,
                const std::string& opening) {
  if (announce == Announce::kQuiet) return FailurePlace(place::kOpenDir, opening)(opened);
  if (!opened.ok())
    return screen.Report({kNotDataDirectory}, WhileDoing(opening, opened));
  return {};
}

// A name too long for a directory file stops the base as a file that is not
// there does.
Stop OpenDir(RecordFile& dir, const Status& named, Screen& screen, Announce announce,
             const std::string& opening) {
  return OpenFailed(named.ok() ? dir.Open() : named, screen, announce, opening);
}

Stop SizeDir(Env& env, const std::string& name, const Status& named, uint64_t base_no,
             Screen& screen, Announce announce, const std::string& opening,
             BoardVisitor& visitor) {
  uint64_t bytes = 0;
  QL_TRY(OpenFailed(named.ok() ? env.SizeOf(name, &bytes) : named, screen, announce,
                    opening));
  return visitor.OnDirSize(base_no, bytes);
}

// While a directory file is walked, the next base's can be opened: the
// Env may open it meanwhile (Env::WillOpen). Its record is looked at where
// the bases' file has read it already.
void OpenNextAhead(Env& env, const RecordFile& bases) {
  const uint8_t* next = bases.Peek(0);
  std::string name;
  if (next != nullptr && DirFileName(next, &name).ok()) env.WillOpen(name);
}

Stop WalkEntries(RecordFile& dir, uint64_t base_no, Screen& screen, BoardVisitor& visitor,
                 DurableLater& later) {
  if (!visitor.ReadsEntries()) {
    QL_TRY(visitor.OnDirEnd(base_no, dir));
    return dir.is_open() ? kCloseDir(dir.Close()) : Stop();
  }
  bool rewritten = false;
  for (;;) {
    bool at_end = false;
    QL_TRY(kEntriesEnd(dir.AtEnd(&at_end)));
    if (at_end) break;
    uint64_t number = 0;
    Status known = dir.Position(&number);
    if (!known.ok())
      return screen.Report({Cat(kPositionError, dir.name()), Cat(kPointerIs, "0")},
                           known);
    uint8_t* bytes = nullptr;
    QL_TRY(kReadEntry(dir.ReadInPlace(&bytes)));
    const EntryAt entry{dir, number, bytes, GetLongint(bytes, dir_entry::kDescPointer)};
    QL_TRY(visitor.OnEntry(entry));
    if (entry.pointer == dir_entry::kNoDescription) continue;
    bool this_one = false;
    QL_TRY(visitor.OnDescription(entry, &this_one));
    rewritten = rewritten || this_one;
  }
  QL_TRY(visitor.OnDirEnd(base_no, dir));
  if (!dir.is_open()) return {};
  if (rewritten) return later.Add(dir);
  return kCloseDir(dir.Close());
}

}  // namespace

Stop WalkBoard(Env& env, RecordFile& bases, Screen& screen, Announce announce,
               BoardVisitor& visitor) {
  uint8_t base[file_base::kSize];
  DurableLater later;
  QL_TRY(kReadBase(bases.Seek(0)));
  for (uint64_t base_no = 0;; ++base_no) {
    bool at_end = false;
    QL_TRY(kBasesEnd(bases.AtEnd(&at_end)));
    if (at_end) {
      QL_TRY(later.SyncAll());
      return visitor.OnEnd(base_no);
    }
    QL_TRY(kReadBase(bases.Read(base)));
    QL_TRY(visitor.OnBase(base_no, base));
    std::string name;
    const Status named = DirFileName(base, &name);
    RecordFile dir(env, name, dir_entry::kSize);
    const std::string opening = "file base " + std::to_string(base_no) + " (" +
                                std::string(DirName(base)) +
                                "): opening its directory file";
    if (announce == Announce::kBaseNames) {
      QL_TRY(screen.Say(Cat(kDirectoryNameIs, DirName(base))));
    }
    Stop failed;
    if (visitor.OpensDirs()) {
      failed = OpenDir(dir, named, screen, announce, opening);
      if (!failed) {
        OpenNextAhead(env, bases);
        failed = WalkEntries(dir, base_no, screen, visitor, later);
      }
    } else {
      failed = SizeDir(env, name, named, base_no, screen, announce, opening, visitor);
    }
    if (failed && failed->kind() != Outcome::Kind::kBreak) {
      failed = visitor.OnDirFailed(base_no, std::move(failed));
    }
    QL_TRY(failed);
  }
}

}  // namespace ql::memo
