/*
 * Builds one new user record from one old record, reading only the old one and writing only the
 * new one. The new record is zeroed first; after that each field is written from its own place in
 * the old layout, so the order of the groups does not matter. Nothing here reports a failure.
 */
#include "qluser/convert.h"

#include <cstring>
#include <string_view>

#include "common/le.h"
#include "common/short_string.h"
#include "qluser/crc32.h"
#include "qluser/date.h"

namespace ql::user {
namespace {

// The characters of the text at `field`, as many as its length byte says,
// even beyond the field's capacity: such a text runs on into the fields that
// follow. The checksum covers the text as it is stored, and the dates are
// read from it the same way. A length byte reaches at most 255 bytes on,
// still inside the old record.
std::string_view StoredText(const uint8_t* field) {
  // The length byte is used uncut: 200 in a field made for 8 characters gives a view of 200. The
  // view points into the old record and must not outlive it.
  return {reinterpret_cast<const char*>(field + 1), field[0]};
}

}  // namespace

void ConvertUserRecord(const OldUserRecord& old_record, UserRecord* new_record) {
  const uint8_t* old = old_record.data();
  uint8_t* rec = new_record->data();
  // Clears whatever the caller's buffer held. ReadsAsConverted relies on this too: it expects
  // zeros in the bytes that no field covers.
  new_record->fill(0);

  // The capacity passed is the new field's, and the cut matters later: TextsFit turns down a
  // record with a length byte above its field's capacity.
  CopyShortString(rec + user::kText1, old + old_user::kText1, kText1Capacity);
  CopyShortString(rec + user::kText2, old + old_user::kText2, kText2Capacity);
  CopyShortString(rec + user::kText3, old + old_user::kText3, kText3Capacity);
  CopyShortString(rec + user::kText4, old + old_user::kText4, kText4Capacity);
  CopyShortString(rec + user::kText5, old + old_user::kText5, kText5Capacity);
  CopyShortString(rec + user::kText6, old + old_user::kText6, kText6Capacity);
  CopyShortString(rec + user::kText7, old + old_user::kText7, kText7Capacity);
  CopyShortString(rec + user::kText8, old + old_user::kText8, kText8Capacity);
  CopyShortString(rec + user::kText9, old + old_user::kText9, kText9Capacity);

  // Only the checksum goes into the new record; the text itself is not carried over.
  PutLongint(rec, user::kHashedTextCrc,
             TextChecksum(StoredText(old + old_user::kHashedText)));
  // A count of zero is no date to ReadsAsConverted, which rejects a record with any of these three
  // at zero; 1 January 1970 counts as 1.
  PutLongint(rec, user::kDate1, DateTextToSeconds(StoredText(old + old_user::kDate1)));
  PutLongint(rec, user::kDate2, DateTextToSeconds(StoredText(old + old_user::kDate2)));
  PutLongint(rec, user::kDate3, DateTextToSeconds(StoredText(old + old_user::kDate3)));

  // Raw copies with no length byte looked at: one size serves both layouts, so only the offsets
  // differ.
  std::memcpy(rec + user::kBlock1, old + old_user::kBlock1, kBlock1Size);
  std::memcpy(rec + user::kSet1, old + old_user::kSet1, kSet1Size);
  std::memcpy(rec + user::kSet2, old + old_user::kSet2, kSet2Size);
  std::memcpy(rec + user::kBlock2, old + old_user::kBlock2, kBlock2Size);

  PutWord(rec, user::kWord1, GetWord(old, old_user::kWord1));
  PutWord(rec, user::kWord2, GetWord(old, old_user::kWord2));
  PutWord(rec, user::kWord3, GetWord(old, old_user::kWord3));
  // One index steps through both layouts, which holds only while these words lie back to back, in
  // the same order, in each of them.
  for (size_t i = 0; i < kWord4To13Count; ++i) {
    PutWord(rec, user::kWord4 + i * kWordSize,
            GetWord(old, old_user::kWord4 + i * kWordSize));
  }
  PutWord(rec, user::kWord14, GetWord(old, old_user::kWord14));

  PutU32(rec, user::kLong1, GetU32(old, old_user::kLong1));
  PutU32(rec, user::kLong2, GetU32(old, old_user::kLong2));
  PutU32(rec, user::kLong3, GetU32(old, old_user::kLong3));
  PutU32(rec, user::kLong4, GetU32(old, old_user::kLong4));
  PutU32(rec, user::kLong5, GetU32(old, old_user::kLong5));
  PutU32(rec, user::kLong6, GetU32(old, old_user::kLong6));
  PutU32(rec, user::kLong7, GetU32(old, old_user::kLong7));

  // Widened fields gain a zero high part: never a sign.
  PutWord(rec, user::kWord15, GetByte(old, old_user::kWord15));
  PutWord(rec, user::kWord16, GetByte(old, old_user::kWord16));
  // With 40000 (0x9C40) in the old word, the new field holds 0x00009C40; taken as signed it would
  // become 0xFFFF9C40, a negative number.
  PutU32(rec, user::kLong8, GetWord(old, old_user::kLong8));

  PutByte(rec, user::kByte1, GetByte(old, old_user::kByte1));
  // As with the run of words above, these bytes must be adjacent in both layouts; the single bytes
  // around them each have an offset of their own.
  for (size_t i = 0; i < kByte2To6Count; ++i) {
    PutByte(rec, user::kByte2 + i, GetByte(old, old_user::kByte2 + i));
  }
  PutByte(rec, user::kByte7, GetByte(old, old_user::kByte7));
  PutByte(rec, user::kByte8, GetByte(old, old_user::kByte8));
  PutByte(rec, user::kByte9, GetByte(old, old_user::kByte9));
  PutByte(rec, user::kByte10, GetByte(old, old_user::kByte10));
  PutByte(rec, user::kByte11, GetByte(old, old_user::kByte11));
  PutByte(rec, user::kByte12, GetByte(old, old_user::kByte12));
  PutByte(rec, user::kByte13, GetByte(old, old_user::kByte13));
  PutByte(rec, user::kByte14, GetByte(old, old_user::kByte14));
  PutByte(rec, user::kByte15, GetByte(old, old_user::kByte15));
  PutByte(rec, user::kByte16, GetByte(old, old_user::kByte16));
  PutByte(rec, user::kByte17, GetByte(old, old_user::kByte17));
}

}  // namespace ql::user
