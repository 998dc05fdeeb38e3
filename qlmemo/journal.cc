#include "qlmemo/journal.h"

#include <cstring>

#include "common/le.h"
#include "common/record_file.h"

namespace ql::memo {
namespace {

// Layout: a mark, the record count, and the count's complement, which a
// torn write cannot get right by chance.
constexpr char kMark[8] = {'Q', 'L', 'M', 'E', 'M', 'O', 'J', '1'};
constexpr size_t kMarkOffset = 0;
constexpr size_t kCountOffset = 8;
constexpr size_t kCheckOffset = 12;
constexpr size_t kJournalSize = 16;

}  // namespace

Status WriteJournal(Env& env, const Journal& journal) {
  uint8_t record[kJournalSize];
  std::memcpy(record + kMarkOffset, kMark, sizeof kMark);
  PutU32(record, kCountOffset, journal.new_records);
  PutU32(record, kCheckOffset, ~journal.new_records);
  RecordFile file(env, kJournalName, kJournalSize);
  QL_RETURN_IF_ERROR(file.Create());
  QL_RETURN_IF_ERROR(file.Write(record));
  QL_RETURN_IF_ERROR(file.Sync());
  QL_RETURN_IF_ERROR(file.Close());
  return env.SyncDir(kJournalName);
}

Status ReadJournal(Env& env, Journal* journal, JournalState* state) {
  *state = JournalState::kNone;
  bool exists = false;
  QL_RETURN_IF_ERROR(env.Exists(kJournalName, &exists));
  if (!exists) return Status();
  *state = JournalState::kTorn;
  RecordFile file(env, kJournalName, kJournalSize);
  QL_RETURN_IF_ERROR(file.Open());
  uint64_t records = 0;
  QL_RETURN_IF_ERROR(file.Size(&records));
  if (records != 1) return file.Close();
  uint8_t record[kJournalSize];
  QL_RETURN_IF_ERROR(file.Read(record));
  QL_RETURN_IF_ERROR(file.Close());
  uint32_t count = GetU32(record, kCountOffset);
  if (std::memcmp(record + kMarkOffset, kMark, sizeof kMark) == 0 &&
      GetU32(record, kCheckOffset) == ~count) {
    *state = JournalState::kValid;
  }
  journal->new_records = count;
  return Status();
}

}  // namespace ql::memo
