/*
 * Stores the four numbers that commit an undo in one fixed-size record and reads them back. The
 * reader takes the record as valid only if the mark and all four number pairs check; one that
 * exists but fails this is reported through the state as torn, not as an error.
 */
#include "qlmemo/undo_record.h"

#include <cstring>

#include "common/le.h"
#include "qlmemo/commit_record.h"

namespace ql::memo {
namespace {

// Layout: a mark, the plan's count and its checksum, the backup's size and
// the count carried back (8 bytes each), each number followed by its
// complement.
constexpr char kMark[8] = {'Q', 'L', 'M', 'E', 'M', 'O', 'U', '1'};
constexpr size_t kMarkOffset = 0;
constexpr size_t kStepsOffset = 8;
constexpr size_t kPlanOffset = 24;
constexpr size_t kBackupOffset = 40;
constexpr size_t kCarriedOffset = 56;
// The mark and four pairs of 16 bytes: 8 + 4 * 16 = 72.
constexpr size_t kRecordSize = 72;

}  // namespace

Status WriteUndoJournal(Env& env, const UndoJournal& journal) {
  uint8_t record[kRecordSize];
  std::memcpy(record + kMarkOffset, kMark, sizeof kMark);
  PutChecked(record, kStepsOffset, journal.steps);
  PutChecked(record, kPlanOffset, journal.plan);
  PutChecked(record, kBackupOffset, journal.backup);
  PutChecked(record, kCarriedOffset, journal.carried);
  return WriteDurableRecord(env, kUndoJournalName, record, sizeof record);
}

Status ReadUndoJournal(Env& env, UndoJournal* journal, UndoJournalState* state) {
  *state = UndoJournalState::kNone;
  bool exists = false;
  size_t bytes = 0;
  // Zeroed, so bytes the read leaves unfilled cannot pass: the complement of 0 is not 0.
  uint8_t record[kRecordSize] = {};
  QL_TRY(ReadDurableRecord(env, kUndoJournalName, {kRecordSize}, record, sizeof record,
                           &bytes, &exists));
  if (!exists) return Status();
  *state = UndoJournalState::kTorn;
  // An empty record stays torn, and *journal keeps the caller's values.
  if (bytes == 0) return Status();
  if (std::memcmp(record + kMarkOffset, kMark, sizeof kMark) == 0 &&
      Checked64(record, kStepsOffset) && Checked64(record, kPlanOffset) &&
      Checked64(record, kBackupOffset) && Checked64(record, kCarriedOffset)) {
    *state = UndoJournalState::kValid;
  }
  *journal = {GetU64(record, kStepsOffset), GetU64(record, kPlanOffset),
              GetU64(record, kBackupOffset), GetU64(record, kCarriedOffset)};
  // OK covers a torn record too, whose numbers were copied out unproven: check *state before using
  // *journal.
  return Status();
}

}  // namespace ql::memo
