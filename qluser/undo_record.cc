/*
 * Turns one new-layout user record back into an old-layout one and proves the result by converting
 * it forward again. UndoUserRecord starts from the old record or from zeros, then writes texts,
 * dates, plain copies and narrowed numbers over it, driven by the tables at the top. Values that
 * do not fit are gathered into one reason and end the work before HashedText is looked at. The
 * last step compares the reconverted record with the new one, so a field missed by the tables
 * shows up as a mismatch once its value has changed.
 */
#include "qluser/undo_record.h"

#include <array>
#include <cstring>
#include <optional>
#include <tuple>

#include "common/le.h"
#include "common/short_string.h"
#include "qluser/convert.h"
#include "qluser/crc32.h"
#include "qluser/date.h"
#include "qluser/date_back.h"

namespace ql::user {
namespace {

struct TextField {
  size_t old_offset;
  size_t new_offset;
  // Counts characters only and holds for both layouts; the field itself takes one byte more, for
  // the length in front.
  size_t capacity;
};

// HashedText is absent because the new record has no text to copy from, so the text loop leaves
// the old one in place.
constexpr std::array<TextField, 9> kTexts = {{
    {old_user::kText1, user::kText1, kText1Capacity},
    {old_user::kText2, user::kText2, kText2Capacity},
    {old_user::kText3, user::kText3, kText3Capacity},
    {old_user::kText4, user::kText4, kText4Capacity},
    {old_user::kText5, user::kText5, kText5Capacity},
    {old_user::kText6, user::kText6, kText6Capacity},
    {old_user::kText7, user::kText7, kText7Capacity},
    {old_user::kText8, user::kText8, kText8Capacity},
    {old_user::kText9, user::kText9, kText9Capacity},
}};

// The old side is a length-prefixed text and the new side a 32-bit count of seconds, so these
// cannot go through kCopies.
struct DateField {
  const char* name;
  size_t old_offset;
  size_t new_offset;
};

constexpr std::array<DateField, 3> kDates = {{
    {"Date1", old_user::kDate1, user::kDate1},
    {"Date2", old_user::kDate2, user::kDate2},
    {"Date3", old_user::kDate3, user::kDate3},
}};

// Fields copied byte for byte, in either direction: [old, new, size).
struct Bytes {
  size_t old_offset;
  size_t new_offset;
  size_t size;
};

constexpr size_t kLongSize = 4;

// Only fields of equal size in both layouts belong here. Word15, Word16 and Long8 are narrower in
// the old one and need a range check first.
constexpr Bytes kCopies[] = {
    {old_user::kBlock1, user::kBlock1, kBlock1Size},
    {old_user::kSet1, user::kSet1, kSet1Size},
    {old_user::kWord1, user::kWord1, kWordSize},
    {old_user::kSet2, user::kSet2, kSet2Size},
    {old_user::kBlock2, user::kBlock2, kBlock2Size},
    {old_user::kByte1, user::kByte1, 1},
    {old_user::kLong1, user::kLong1, kLongSize},
    {old_user::kLong2, user::kLong2, kLongSize},
    {old_user::kLong3, user::kLong3, kLongSize},
    {old_user::kWord2, user::kWord2, kWordSize},
    {old_user::kWord3, user::kWord3, kWordSize},
    {old_user::kWord4, user::kWord4, kWord4To13Count* kWordSize},
    {old_user::kByte2, user::kByte2, kByte2To6Count},
    {old_user::kByte9, user::kByte9, 1},
    {old_user::kByte10, user::kByte10, 1},
    {old_user::kWord14, user::kWord14, kWordSize},
    {old_user::kByte7, user::kByte7, 1},
    {old_user::kByte12, user::kByte12, 1},
    {old_user::kLong4, user::kLong4, kLongSize},
    {old_user::kByte15, user::kByte15, 1},
    {old_user::kByte16, user::kByte16, 1},
    {old_user::kByte17, user::kByte17, 1},
    {old_user::kLong5, user::kLong5, kLongSize},
    {old_user::kLong6, user::kLong6, kLongSize},
    {old_user::kLong7, user::kLong7, kLongSize},
    {old_user::kByte11, user::kByte11, 1},
    {old_user::kByte8, user::kByte8, 1},
    {old_user::kByte13, user::kByte13, 1},
    {old_user::kByte14, user::kByte14, 1},
};

// The characters as the length byte says, even past the field's capacity,
// as the conversion reads HashedText.
std::string_view StoredText(const uint8_t* field) {
  return {reinterpret_cast<const char*>(field + 1), field[0]};
}

// Bytes past the length do not count as a difference. The lengths are compared first, so one count
// serves both sides.
bool SameText(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

// `now` as the conversion would have written it: the bytes it never writes,
// and those past each text's length, zero.
UserRecord AsConverted(const UserRecord& now) {
  UserRecord r = now;
  for (const auto& [begin, end] : user::kNeverWritten) {
    std::memset(r.data() + begin, 0, end - begin);
  }
  for (const TextField& t : kTexts) {
    size_t length = r[t.new_offset];
    // A length above the capacity leaves no tail to clear, and the unsigned subtraction below
    // would wrap to a huge size.
    if (length <= t.capacity) {
      std::memset(r.data() + t.new_offset + 1 + length, 0, t.capacity - length);
    }
  }
  return r;
}

void Join(std::string* why, const std::string& more) {
  if (!why->empty()) *why += "; ";
  *why += more;
}

}  // namespace

// Call this after UndoUserRecord, which begins by overwriting all of `*back`. Clearing first keeps
// characters of a longer earlier text from staying behind a shorter one.
void PutHashedText(OldUserRecord* back, std::string_view text) {
  uint8_t* field = back->data() + old_user::kHashedText;
  std::memset(field, 0, old_user::kHashedTextCapacity + 1);
  PutShortString(field, old_user::kHashedTextCapacity, text);
}

RecordBack UndoUserRecord(const OldUserRecord* old, const UserRecord& now,
                          OldUserRecord* back) {
  UserRecord converted;
  if (old != nullptr) {
    ConvertUserRecord(*old, &converted);
    *back = *old;
    // This compares the raw bytes, without AsConverted. A record that differs only in bytes past a
    // text's length is therefore carried back, not reported as exact.
    if (converted == now) return {RecordBack::How::kExact, ""};
  } else {
    back->fill(0);
  }
  uint8_t* b = back->data();
  const uint8_t* n = now.data();
  // Null stands for "nothing to compare with": `converted` is unset for an added record, so every
  // text and date is then written.
  const uint8_t* c = old != nullptr ? converted.data() : nullptr;
  std::string unfit;

  for (const TextField& t : kTexts) {
    if (c == nullptr || !SameText(c + t.new_offset, n + t.new_offset)) {
      std::memcpy(b + t.old_offset, n + t.new_offset, t.capacity + 1);
    }
  }
  for (const DateField& d : kDates) {
    const int32_t seconds = GetLongint(n, d.new_offset);
    if (c != nullptr && GetLongint(c, d.new_offset) == seconds) continue;
    std::optional<std::string> text = DateTextForSeconds(seconds);
    if (!text) {
      Join(&unfit, std::string(d.name) + " is " + std::to_string(seconds) +
                       ", which no MM/DD/YY date text gives");
      // Going on with the other fields lets the operator see every value that does not fit, not
      // just the first.
      continue;
    }
    std::memset(b + d.old_offset, 0, old_user::kDateTextCapacity + 1);
    PutShortString(b + d.old_offset, old_user::kDateTextCapacity, *text);
  }
  for (const Bytes& f : kCopies) std::memcpy(b + f.old_offset, n + f.new_offset, f.size);

  // The widened fields go back narrowed, where the value fits.
  constexpr uint32_t kByteMax = 0xFF, kWordMax = 0xFFFF;
  for (auto [name, old_offset, new_offset] :
       {std::tuple{"Word15", old_user::kWord15, user::kWord15},
        std::tuple{"Word16", old_user::kWord16, user::kWord16}}) {
    uint16_t value = GetWord(n, new_offset);
    // 255 goes back as one byte; 256 would be cut to 0, so it is refused.
    if (value > kByteMax) {
      Join(&unfit, std::string(name) + " is " + std::to_string(value) +
                       ", above the 255 its old field holds");
    } else {
      PutByte(b, old_offset, static_cast<uint8_t>(value));
    }
  }
  // Read as unsigned, so a stored -1 appears as 4294967295 and is refused by the same single test.
  if (uint32_t value = GetU32(n, user::kLong8); value > kWordMax) {
    Join(&unfit, "Long8 is " + std::to_string(value) +
                     ", beyond the 0 to 65535 its old field holds");
  } else {
    PutWord(b, old_user::kLong8, static_cast<uint16_t>(value));
  }
  if (!unfit.empty()) return {RecordBack::How::kUnfit, unfit};

  // HashedText goes back only as the text whose checksum the new record
  // holds: the old one, when its checksum is unchanged. A user the new board
  // added has no old text, whatever the checksum.
  const int32_t crc = GetLongint(n, user::kHashedTextCrc);
  // The checksum is taken from `*back` after the fields were written, not from `*old`. If the
  // length byte runs past the field into bytes that have changed, the text no longer matches, just
  // as a new conversion would find.
  RecordBack result = {RecordBack::How::kCarried, ""};
  if (old == nullptr) {
    result = {RecordBack::How::kNoOldText, "added by the new board"};
  } else if (TextChecksum(StoredText(b + old_user::kHashedText)) != crc) {
    result = {RecordBack::How::kNoOldText, "its HashedText changed since the conversion"};
  }

  // Whatever went back must convert to the new record again; what does not
  // cannot be held by the old layout (a text longer than its field, a text
  // running on into a field that changed).
  UserRecord again;
  ConvertUserRecord(*back, &again);
  UserRecord expected = AsConverted(now);
  // The checksum cannot be expected to match until the caller has put in another text, so it is
  // taken out of the comparison; all other bytes must still agree.
  if (result.how == RecordBack::How::kNoOldText) {
    std::memcpy(expected.data() + user::kHashedTextCrc,
                again.data() + user::kHashedTextCrc, kLongSize);
  }
  if (again != expected) {
    // The search needs no bound because the records are known to differ. The offset reported
    // counts from 0.
    size_t at = 0;
    while (again[at] == expected[at]) ++at;
    return {RecordBack::How::kUnfit, "byte " + std::to_string(at) +
                                         " of the new record does not come back as it "
                                         "is when converted again"};
  }
  return result;
}

}  // namespace ql::user
