#include "qlmemo/journal.h"

#include <cstring>

#include "common/le.h"
#include "common/record_file.h"

namespace ql::memo {
namespace {

// Layout: a mark, the record count and the board's checksum, each number
// followed by its complement, which a torn write cannot get right by chance.
constexpr char kMark[8] = {'Q', 'L', 'M', 'E', 'M', 'O', 'J', '2'};
constexpr size_t kMarkOffset = 0;
constexpr size_t kCountOffset = 8;
constexpr size_t kCountCheckOffset = 12;
constexpr size_t kBoardOffset = 16;
constexpr size_t kBoardCheckOffset = 24;
constexpr size_t kJournalSize = 32;

}  // namespace

Status WriteJournal(Env& env, const Journal& journal) {
  uint8_t record[kJournalSize];
  std::memcpy(record + kMarkOffset, kMark, sizeof kMark);
  PutU32(record, kCountOffset, journal.new_records);
  PutU32(record, kCountCheckOffset, ~journal.new_records);
  PutU64(record, kBoardOffset, journal.board);
  PutU64(record, kBoardCheckOffset, ~journal.board);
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
  if (bytes != kJournalSize) return file.Close();
  uint8_t record[kJournalSize] = {};
  for (uint64_t i = 0; i < bytes; ++i) QL_TRY(file.Read(record + i));
  QL_TRY(file.Close());
  uint32_t count = GetU32(record, kCountOffset);
  bool count_whole = GetU32(record, kCountCheckOffset) == ~count;
  uint64_t board = GetU64(record, kBoardOffset);
  if (std::memcmp(record + kMarkOffset, kMark, sizeof kMark) == 0 && count_whole &&
      GetU64(record, kBoardCheckOffset) == ~board) {
    *state = JournalState::kValid;
  }
  journal->new_records = count;
  journal->board = board;
  return Status();
}

}  // namespace ql::memo
