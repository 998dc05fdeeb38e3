#include "qluser/new_users.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/dos_error.h"
#include "common/keyboard_break.h"
#include "common/record_file.h"
#include "qluser/convert.h"
#include "qluser/file_blocks.h"
#include "qluser/places.h"
#include "qluser/records.h"

namespace ql::user {
namespace {

std::string RecordOf(uint64_t record, const RecordFile& file) {
  return "record " + std::to_string(record) + " of " + file.name();
}

void AddReadBytes(Checksum& sum, const uint8_t* record) {
  for (const auto& [begin, end] : old_user::kReadSpans) {
    sum.Add(record + begin, end - begin);
  }
}

// Whole old records a block: about as much as a record file buffers.
constexpr uint64_t kRecordsABlock = 167;

Stop ConvertRecords(const std::string& source, File& from, uint64_t count, RecordFile& to,
                    UsersRead* read) {
  auto reading = [&source](uint64_t record) {
    return "reading record " + std::to_string(record) + " of " + source;
  };
  // Through a view the pages are not copied out of the page cache, and the
  // check's view of the file shares its mapping.
  Status s = from.View(&read->view);
  if (!s.ok()) return Check(s, place::kReadOld, reading(0));
  FileBlocks blocks(from, read->view.get());
  std::vector<uint8_t> block(kRecordsABlock * old_user::kSize);
  UserRecord new_record;
  // Records are counted in 64 bits: a board may hold any number of users.
  for (uint64_t first = 0; first < count; first += kRecordsABlock) {
    const uint64_t n = std::min(kRecordsABlock, count - first);
    const size_t want = static_cast<size_t>(n) * old_user::kSize;
    if (BreakRequested()) return Outcome::Break();
    size_t got = 0;
    s = blocks.Read(first * old_user::kSize, block.data(), want, &got);
    if (!s.ok()) return Check(s, place::kReadOld, reading(first));
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t record = first + i;
      if (i > 0 && BreakRequested()) return Outcome::Break();
      if (got < (i + 1) * old_user::kSize) {
        const size_t left = got - static_cast<size_t>(i) * old_user::kSize;
        return Check(Status::Error(dos::kDiskReadError,
                                   source + ": record " + std::to_string(record) +
                                       ": only " + std::to_string(left) + " of " +
                                       std::to_string(old_user::kSize) +
                                       " bytes left: the file ends inside the record"),
                     place::kReadOld, reading(record));
      }
      const auto& old_record = *reinterpret_cast<const OldUserRecord*>(
          &block[static_cast<size_t>(i) * old_user::kSize]);
      AddReadBytes(read->records, old_record.data());
      ConvertUserRecord(old_record, &new_record);
      s = to.Write(new_record.data());
      if (!s.ok()) return Check(s, place::kWriteNew, "writing " + RecordOf(record, to));
    }
  }
  return std::nullopt;
}

// Reads whole records in large blocks, through a view where the Env gives
// one: it shares the mapping of the conversion's view, whose pages are
// mapped already. `*shortened` tells of a file that ends before `records`:
// one cut short since its size was taken.
Status ChecksumByReading(File& file, uint64_t records, Checksum* sum, bool* shortened) {
  std::unique_ptr<FileView> view;
  QL_TRY(file.View(&view));
  FileBlocks blocks(file, view.get());
  std::vector<uint8_t> block(kRecordsABlock * old_user::kSize);
  for (uint64_t first = 0; first < records; first += kRecordsABlock) {
    const uint64_t n = std::min(kRecordsABlock, records - first);
    size_t got = 0;
    QL_TRY(blocks.Read(first * old_user::kSize, block.data(),
                       static_cast<size_t>(n) * old_user::kSize, &got));
    if (got != n * old_user::kSize) {
      *shortened = true;
      return Status();
    }
    for (uint64_t i = 0; i < n; ++i)
      AddReadBytes(*sum, &block[static_cast<size_t>(i) * old_user::kSize]);
  }
  return Status();
}

}  // namespace

Stop WriteNewUsers(Env& env, const std::string& source, OperatorLog& log,
                   UsersRead* read) {
  // On an early return the files close through their destructors, whose
  // own failures no longer matter: the run reports the first one, and the
  // caller throws the new file away or leaves it for the next run.
  RecordFile old_file(env, source, old_user::kSize);
  Status s = old_file.Open();
  if (!s.ok()) return Outcome::TestedFailure(WhileDoing("opening " + source, s));
  RecordFile new_file(env, kTempName, user::kSize);
  s = new_file.Create();
  if (!s.ok()) {
    return Outcome::TestedFailure(WhileDoing(std::string("creating ") + kTempName, s));
  }

  QL_TRY(Check(old_file.Bytes(&read->bytes), place::kSizeOld));
  uint64_t count = 0;
  QL_TRY(Check(old_file.Size(&count), place::kSizeOld));
  std::unique_ptr<File> from;
  QL_TRY(Check(old_file.Release(&from), place::kReadOld, "reading " + source));
  QL_TRY(ConvertRecords(source, *from, count, new_file, read));
  QL_TRY(Check(from->Close(), place::kCloseOld, "closing " + source));
  // Before the sync, which makes the owner and mode durable with the data.
  OwnerOutlook owner;
  QL_TRY(Check(env.CopyOwnerAndMode(Intent::kRun, source, kTempName, &owner),
               place::kSyncNew,
               std::string("giving ") + kTempName + " the owner and mode of " + source));
  if (!owner.keeps_owner) {
    log.Tell(
        "the new USERS.DAT belongs to the user qluser ran as, not to the owner and group "
        "of " +
        source +
        ": only root gives a file away, and a run started by root acts as the owner of "
        "the DATA directory; its mode is that of the old file");
  }
  QL_TRY(
      Check(new_file.Sync(), place::kSyncNew, std::string("writing out ") + kTempName));
  QL_TRY(Check(new_file.Close(), place::kCloseNew, std::string("closing ") + kTempName));
  // The renames that follow must not reach the disk before the new name.
  return Check(env.SyncDir(kTempName), place::kSyncNewName,
               std::string("recording ") + kTempName + " in the directory");
}

Stop CheckUsersUnchanged(Env& env, const std::string& name, const std::string& shown,
                         const UsersRead& read) {
  const std::string reading = "reading " + name + " again";
  std::unique_ptr<File> file;
  QL_TRY(Check(env.Open(name, &file), place::kCheckOld, reading));
  UsersRead now;
  QL_TRY(Check(file->Size(&now.bytes), place::kCheckOld, reading));
  bool shortened = false;
  if (now.bytes == read.bytes) {
    const uint64_t records = now.bytes / old_user::kSize;
    QL_TRY(Check(ChecksumByReading(*file, records, &now.records, &shortened),
                 place::kCheckOld, reading));
  }
  QL_TRY(Check(file->Close(), place::kCheckOld, reading));
  if (!shortened && now.bytes == read.bytes && now.records == read.records) {
    return std::nullopt;
  }
  return Outcome::Refused(Status::Error(
      dos::kAccessDenied,
      shown + " changed while qluser was converting it (a node of the board still up?)"));
}

}  // namespace ql::user
