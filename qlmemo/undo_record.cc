#include "qlmemo/undo_record.h"

#include <cstring>

#include "common/le.h"
#include "common/record_file.h"

namespace ql::memo {
namespace {

// Layout: a mark, the plan's count and its checksum, each number followed
// by its complement, which a torn write cannot get right by chance.
constexpr char kMark[8] = {'Q', 'L', 'M', 'E', 'M', 'O', 'U', '1'};
constexpr size_t kMarkOffset = 0;
constexpr size_t kStepsOffset = 8;
constexpr size_t kStepsCheckOffset = 16;
constexpr size_t kPlanOffset = 24;
constexpr size_t kPlanCheckOffset = 32;
constexpr size_t kBackupOffset = 40;
constexpr size_t kBackupCheckOffset = 48;
constexpr size_t kCarriedOffset = 56;
constexpr size_t kCarriedCheckOffset = 64;
constexpr size_t kRecordSize = 72;

}  // namespace

Status WriteUndoJournal(Env& env, const UndoJournal& journal) {
  uint8_t record[kRecordSize];
  std::memcpy(record + kMarkOffset, kMark, sizeof kMark);
  PutU64(record, kStepsOffset, journal.steps);
  PutU64(record, kStepsCheckOffset, ~journal.steps);
  PutU64(record, kPlanOffset, journal.plan);
  PutU64(record, kPlanCheckOffset, ~journal.plan);
  PutU64(record, kBackupOffset, journal.backup);
  PutU64(record, kBackupCheckOffset, ~journal.backup);
  PutU64(record, kCarriedOffset, journal.carried);
  PutU64(record, kCarriedCheckOffset, ~journal.carried);
  RecordFile file(env, kUndoJournalName, kRecordSize);
  QL_TRY(file.Create());
  QL_TRY(file.Write(record));
  QL_TRY(file.Sync());
  QL_TRY(file.Close());
  return env.SyncDir(kUndoJournalName);
}

Status ReadUndoJournal(Env& env, UndoJournal* journal, UndoJournalState* state) {
  *state = UndoJournalState::kNone;
  bool exists = false;
  QL_TRY(env.Exists(kUndoJournalName, &exists));
  if (!exists) return Status();
  *state = UndoJournalState::kTorn;
  RecordFile file(env, kUndoJournalName, 1);
  QL_TRY(file.Open());
  uint64_t bytes = 0;
  QL_TRY(file.Bytes(&bytes));
  if (bytes != kRecordSize) return file.Close();
  uint8_t record[kRecordSize] = {};
  for (uint64_t i = 0; i < bytes; ++i) QL_TRY(file.Read(record + i));
  QL_TRY(file.Close());
  uint64_t steps = GetU64(record, kStepsOffset);
  uint64_t plan = GetU64(record, kPlanOffset);
  uint64_t backup = GetU64(record, kBackupOffset);
  uint64_t carried = GetU64(record, kCarriedOffset);
  if (std::memcmp(record + kMarkOffset, kMark, sizeof kMark) == 0 &&
      GetU64(record, kStepsCheckOffset) == ~steps &&
      GetU64(record, kPlanCheckOffset) == ~plan &&
      GetU64(record, kBackupCheckOffset) == ~backup &&
      GetU64(record, kCarriedCheckOffset) == ~carried) {
    *state = UndoJournalState::kValid;
  }
  *journal = {steps, plan, backup, carried};
  return Status();
}

}  // namespace ql::memo
