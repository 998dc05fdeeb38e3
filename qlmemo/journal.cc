/*
 * Turns a Journal into a 64-byte record and back, and tells a whole record from a torn one.
 * Writing uses the newest mark only; reading lets the record's size and mark choose the layout,
 * then tests the complements that layout has. A torn record comes back with an OK status, so
 * callers must look at the state before they use the journal.
 */
#include "qlmemo/journal.h"

#include <cstring>

#include "common/le.h"
#include "qlmemo/commit_record.h"

namespace ql::memo {
namespace {

// Layout: a mark, the record count (4 bytes), the board's checksum and the
// files' checksums (8 bytes each), each number followed by its complement.
constexpr char kMark[8] = {'Q', 'L', 'M', 'E', 'M', 'O', 'J', '4'};
// The records of earlier versions: the old file's sum taken as one stream,
// and before that no checksums of the files.
constexpr char kMarkWithStreamSum[8] = {'Q', 'L', 'M', 'E', 'M', 'O', 'J', '3'};
constexpr char kMarkWithoutFiles[8] = {'Q', 'L', 'M', 'E', 'M', 'O', 'J', '2'};
constexpr size_t kMarkOffset = 0;
constexpr size_t kCountOffset = 8;
constexpr size_t kBoardOffset = 16;
// The mark takes 8 bytes, the count with its complement 8 and the board's checksum 16: 32 in all.
// Two file checksums of 16 each make 64.
constexpr size_t kJournalWithoutFilesSize = 32;
constexpr size_t kOldFileOffset = 32;
constexpr size_t kNewFileOffset = 48;
constexpr size_t kJournalSize = 64;

}  // namespace

Status WriteJournal(Env& env, const Journal& journal) {
  uint8_t record[kJournalSize];
  std::memcpy(record + kMarkOffset, kMark, sizeof kMark);
  PutChecked(record, kCountOffset, journal.new_records);
  PutChecked(record, kBoardOffset, journal.board);
  PutChecked(record, kOldFileOffset, journal.old_file);
  PutChecked(record, kNewFileOffset, journal.new_file);
  return WriteDurableRecord(env, kJournalName, record, sizeof record);
}

Status ReadJournal(Env& env, Journal* journal, JournalState* state) {
  *state = JournalState::kNone;
  bool exists = false;
  size_t bytes = 0;
  uint8_t record[kJournalSize] = {};
  QL_TRY(ReadDurableRecord(env, kJournalName, {kJournalSize, kJournalWithoutFilesSize},
                           record, sizeof record, &bytes, &exists));
  if (!exists) return Status();
  *state = JournalState::kTorn;
  // With no bytes to check, the state stays torn and `*journal` is left as it was.
  if (bytes == 0) return Status();
  const bool has_files = bytes == kJournalSize;
  const bool files_whole = !has_files || (Checked64(record, kOldFileOffset) &&
                                          Checked64(record, kNewFileOffset));
  const bool stream_sum = has_files && std::memcmp(record + kMarkOffset,
                                                   kMarkWithStreamSum, sizeof kMark) == 0;
  // The size limits the mark: 32 bytes must end it in '2', 64 bytes in '3' or '4'. A mark that
  // belongs to the other size leaves the record torn.
  const char* mark = !has_files   ? kMarkWithoutFiles
                     : stream_sum ? kMarkWithStreamSum
                                  : kMark;
  if (std::memcmp(record + kMarkOffset, mark, sizeof kMark) == 0 &&
      Checked32(record, kCountOffset) && Checked64(record, kBoardOffset) && files_whole) {
    *state = JournalState::kValid;
  }
  *journal = {
      GetU32(record, kCountOffset),   GetU64(record, kBoardOffset),   has_files,
      GetU64(record, kOldFileOffset), GetU64(record, kNewFileOffset), !stream_sum};
  return Status();
}

}  // namespace ql::memo
