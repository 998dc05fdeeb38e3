#include "qluser/new_users.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/dos_error.h"
#include "common/keyboard_break.h"
#include "common/record_file.h"
#include "common/whole_records.h"
#include "common/worker_pool.h"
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

// Whole old records a block: about as much as a record file buffers. The
// sum of what the run read of the old records is the checksum of the sums
// of its blocks, in order (Checksum::AddValueOf), so that the check before
// the commit can sum the blocks on several threads at once.
constexpr uint64_t kRecordsABlock = 167;

// The threads that sum the blocks in the check, its own among them.
constexpr unsigned kCheckThreads = 8;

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
  // Each block's records are converted as the pass hands them on, into
  // `converted`, and written once the pass is done.
  std::vector<uint8_t> converted(kRecordsABlock * user::kSize);
  struct Converting {
    WholeRecords<old_user::kSize> records;
    Checksum read;  // the bytes read, as UsersRead::records takes them
    uint8_t* out;
    size_t done = 0;    // of the block's records
    bool stop = false;  // the keyboard break came before the next record
  };
  auto convert = [](Converting* c, const uint8_t* data, size_t n) {
    c->records.Add(data, n, [c](const uint8_t* whole, size_t k) {
      for (size_t i = 0; i < k && !c->stop; ++i) {
        if (c->done > 0 && BreakRequested()) {
          c->stop = true;
          break;
        }
        const auto& old_record =
            *reinterpret_cast<const OldUserRecord*>(whole + i * old_user::kSize);
        AddReadBytes(c->read, old_record.data());
        ConvertUserRecord(old_record,
                          reinterpret_cast<UserRecord*>(c->out + c->done * user::kSize));
        ++c->done;
      }
    });
  };
  // Records are counted in 64 bits: a board may hold any number of users.
  for (uint64_t first = 0; first < count; first += kRecordsABlock) {
    const uint64_t n = std::min(kRecordsABlock, count - first);
    const size_t want = static_cast<size_t>(n) * old_user::kSize;
    if (BreakRequested()) return Outcome::Break();
    Converting c{{}, Checksum(), converted.data()};
    size_t got = 0;
    s = blocks.Pass(first * old_user::kSize, want, block.data(), &c, convert, &got);
    if (!s.ok()) return Check(s, place::kReadOld, reading(first));
    read->records.AddValueOf(c.read);
    for (size_t i = 0; i < c.done; ++i) {
      s = to.Write(converted.data() + i * user::kSize);
      if (!s.ok())
        return Check(s, place::kWriteNew, "writing " + RecordOf(first + i, to));
    }
    if (c.stop) return Outcome::Break();
    if (got < want) {
      if (c.done > 0 && BreakRequested()) return Outcome::Break();
      const uint64_t record = first + c.done;
      const size_t left = got - c.done * old_user::kSize;
      return Check(Status::Error(dos::kDiskReadError,
                                 source + ": record " + std::to_string(record) +
                                     ": only " + std::to_string(left) + " of " +
                                     std::to_string(old_user::kSize) +
                                     " bytes left: the file ends inside the record"),
                   place::kReadOld, reading(record));
    }
  }
  return std::nullopt;
}

// The sum of one block's records, as a pass hands them on.
struct BlockSum {
  WholeRecords<old_user::kSize> records;
  Checksum sum;
};
void AddToBlock(BlockSum* b, const uint8_t* data, size_t n) {
  b->records.Add(data, n, [b](const uint8_t* whole, size_t k) {
    for (size_t i = 0; i < k; ++i) AddReadBytes(b->sum, whole + i * old_user::kSize);
  });
}

// The blocks of `records` whole records summed straight from `view`, on
// several threads; false, `*sum` untouched, where the view does not hold
// them all or fails under a thread.
bool SumViewed(FileView& view, uint64_t records, Checksum* sum) {
  if (view.size() / old_user::kSize < records) return false;
  const uint64_t blocks = (records + kRecordsABlock - 1) / kRecordsABlock;
  // In rounds, so that the sums waiting for their turn stay few.
  constexpr uint64_t kRoundBlocks = 1024;
  WorkerPool pool(blocks > 1 ? kCheckThreads : 1);
  std::vector<BlockSum> sums(static_cast<size_t>(std::min(blocks, kRoundBlocks)));
  std::vector<char> failed(sums.size());
  Checksum all = *sum;
  for (uint64_t first = 0; first < blocks; first += kRoundBlocks) {
    const auto round = static_cast<size_t>(std::min(kRoundBlocks, blocks - first));
    pool.Run(round, [&](size_t i) {
      const uint64_t record = (first + i) * kRecordsABlock;
      const uint64_t n = std::min(kRecordsABlock, records - record) * old_user::kSize;
      sums[i] = BlockSum();
      const ScanSink sink{[](void* b, const uint8_t* data, size_t k) {
                            AddToBlock(static_cast<BlockSum*>(b), data, k);
                          },
                          &sums[i]};
      failed[i] = !view.Scan(record * old_user::kSize, n, sink).ok();
    });
    for (size_t i = 0; i < round; ++i) {
      if (failed[i]) return false;
      all.AddValueOf(sums[i].sum);
    }
  }
  *sum = all;
  return true;
}

// Reads whole records in large blocks, through a view where the Env gives
// one: it shares the mapping of the conversion's view, whose pages are
// mapped already. `*shortened` tells of a file that ends before `records`:
// one cut short since its size was taken.
Status ChecksumByReading(File& file, uint64_t records, Checksum* sum, bool* shortened) {
  std::unique_ptr<FileView> view;
  QL_TRY(file.View(&view));
  if (view != nullptr && view->ScansConcurrently() && SumViewed(*view, records, sum)) {
    return Status();
  }
  FileBlocks blocks(file, view.get());
  std::vector<uint8_t> block(kRecordsABlock * old_user::kSize);
  for (uint64_t first = 0; first < records; first += kRecordsABlock) {
    const size_t want =
        static_cast<size_t>(std::min(kRecordsABlock, records - first)) * old_user::kSize;
    BlockSum block_sum;
    size_t got = 0;
    QL_TRY(blocks.Pass(first * old_user::kSize, want, block.data(), &block_sum,
                       AddToBlock, &got));
    if (got != want) {
      *shortened = true;
      return Status();
    }
    sum->AddValueOf(block_sum.sum);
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
