#include "qlmemo/journal.h"

#include <cstring>

#include "common/le.h"
#include "common/record_file.h"

namespace ql::memo {
namespace {

// Layout: a mark, the record count and the board's checksum, each number
// followed by its complement, which a torn write cannot get right by chance.
constexpr char kMark[8] = {'Q', 'L', 'M', 'E', 'M', 'O', 'J', '3'};
// The record of an earlier version: no checksums of the files.
constexpr char kMarkWithoutFiles[8] = {'Q', 'L', 'M', 'E', 'M', 'O', 'J', '2'};
constexpr size_t kMarkOffset = 0;
constexpr size_t kCountOffset = 8;
constexpr size_t kCountCheckOffset = 12;
constexpr size_t kBoardOffset = 16;
constexpr size_t kBoardCheckOffset = 24;
constexpr size_t kJournalWithoutFilesSize = 32;
constexpr size_t kOldFileOffset = 32;
constexpr size_t kOldFileCheckOffset = 40;
constexpr size_t kNewFileOffset = 48;
constexpr size_t kNewFileCheckOffset = 56;
constexpr size_t kJournalSize = 64;

}  // namespace

Status WriteJournal(Env& env, const Journal& journal) {
  uint8_t record[kJournalSize];
  std::memcpy(record + kMarkOffset, kMark, sizeof kMark);
  PutU32(record, kCountOffset, journal.new_records);
  PutU32(record, kCountCheckOffset, ~journal.new_records);
  PutU64(record, kBoardOffset, journal.board);
  PutU64(record, kBoardCheckOffset, ~journal.board);
  PutU64(record, kOldFileOffset, journal.old_file);
  PutU64(record, kOldFileCheckOffset, ~journal.old_file);
  PutU64(record, kNewFileOffset, journal.new_file);
  PutU64(record, kNewFileCheckOffset, ~journal.new_file);
  RecordFile file(env, kJournalName, kJournalSize);
  QL_TRY(file.Create());
  QL_TRY(file.Write(record));
  QL_TRY(file.Sync());
  QL_TRY(file.Close());
  return env.SyncDir(kJournalName);
}

Status ReadJournal(Env& env, Journal* journal, JournalState* state) {
  *state = JournalState::kNone;
  bool exists = false;
  QL_TRY(env.Exists(kJournalName, &exists));
  if (!exists) return Status();
  *state = JournalState::kTorn;
  RecordFile file(env, kJournalName, 1);
  QL_TRY(file.Open());
  uint64_t bytes = 0;
  QL_TRY(file.Bytes(&bytes));
  if (bytes != kJournalSize && bytes != kJournalWithoutFilesSize) return file.Close();
  uint8_t record[kJournalSize] = {};
  for (uint64_t i = 0; i < bytes; ++i) QL_TRY(file.Read(record + i));
  QL_TRY(file.Close());
  const bool has_files = bytes == kJournalSize;
  uint32_t count = GetU32(record, kCountOffset);
  bool count_whole = GetU32(record, kCountCheckOffset) == ~count;
  uint64_t board = GetU64(record, kBoardOffset);
  uint64_t old_file = GetU64(record, kOldFileOffset);
  uint64_t new_file = GetU64(record, kNewFileOffset);
  bool files_whole = !has_files || (GetU64(record, kOldFileCheckOffset) == ~old_file &&
                                    GetU64(record, kNewFileCheckOffset) == ~new_file);
  const char* mark = has_files ? kMark : kMarkWithoutFiles;
  if (std::memcmp(record + kMarkOffset, mark, sizeof kMark) == 0 && count_whole &&
      GetU64(record, kBoardCheckOffset) == ~board && files_whole) {
    *state = JournalState::kValid;
  }
  *journal = {count, board, has_files, old_file, new_file};
  return Status();
}

}  // namespace ql::memo
