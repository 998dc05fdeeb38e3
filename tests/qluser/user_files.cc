/*
 * Builds user files in memory as byte strings, with no disk involved. Old-layout records are
 * seeded noise with a few readable fields set over it, and new-layout files come from running
 * ConvertUserRecord over those records, so both sides of a conversion start from the same bytes.
 * The used board goes further: it starts from such a pair and writes each change twice, once in
 * the new layout and once in the old, to give the result expected of an undo. Fields are found by
 * record index times record size plus offset, so the two layouts must never be mixed in one call.
 */
#include "tests/qluser/user_files.h"

#include <cstdio>
#include <cstring>

#include "common/le.h"
#include "common/plural.h"
#include "common/upgrade_mark.h"
#include "qluser/convert.h"
#include "qluser/crc32.h"
#include "qluser/date.h"
#include "qluser/records.h"
#include "tests/support/tool_run.h"

namespace ql::user::testing {
namespace {

// A small generator, so that every run of the tests builds the same files.
class Bytes {
 public:
  // The multiplier is odd, so different seeds start from different states; the added 1 gives seed
  // 0 a nonzero start.
  explicit Bytes(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  uint8_t Next() {
    state_ = state_ * 1103515245u + 12345u;
    // Takes bits 16 to 23, since the low bits of such a generator repeat after very few steps.
    return static_cast<uint8_t>(state_ >> 16);
  }

 private:
  uint32_t state_;
};

// Writes a length byte and then the characters, with no terminator. Bytes behind a short text keep
// what they held, and the caller must see that the text fits its field.
void PutText(uint8_t* rec, size_t offset, const std::string& text) {
  rec[offset] = static_cast<uint8_t>(text.size());
  std::memcpy(rec + offset + 1, text.data(), text.size());
}

// Noise everywhere, with a few fields that a user record would hold.
OldUserRecord OldUser(uint32_t number) {
  OldUserRecord rec;
  Bytes bytes(number);
  // The noise must go in first: the fields set below overwrite parts of it, and what they leave
  // stays random.
  for (uint8_t& b : rec) b = bytes.Next();
  char date[16];
  // Days stop at 28, so the date exists in every month: number 30 gives "07/03/30".
  std::snprintf(date, sizeof date, "%02u/%02u/%02u", number % 12 + 1, number % 28 + 1,
                number % 100);
  PutText(rec.data(), old_user::kText1, "User " + std::to_string(number));
  PutText(rec.data(), old_user::kHashedText, "secret" + std::to_string(number));
  PutText(rec.data(), old_user::kDate1, date);
  PutLongint(rec.data(), old_user::kLong1, static_cast<int32_t>(number));
  return rec;
}

}  // namespace

std::string OldUsersFile(size_t records, size_t extra_bytes) {
  std::string file;
  file.reserve(records * old_user::kSize + extra_bytes);
  for (size_t i = 0; i < records; ++i) {
    // The index is the seed, so record 2 has the same bytes however many records are asked for.
    OldUserRecord rec = OldUser(static_cast<uint32_t>(i));
    file.append(reinterpret_cast<const char*>(rec.data()), rec.size());
  }
  // A seed of its own makes the tail independent of the number of records before it.
  Bytes bytes(0xFFFF);
  for (size_t i = 0; i < extra_bytes; ++i)
    file.push_back(static_cast<char>(bytes.Next()));
  return file;
}

std::string NewUsersFile(const std::string& old_file) {
  std::string file;
  OldUserRecord old;
  UserRecord rec;
  // Stops at the last whole record, so a tail shorter than one adds nothing to the new file.
  for (size_t at = 0; at + old.size() <= old_file.size(); at += old.size()) {
    std::memcpy(old.data(), old_file.data() + at, old.size());
    ConvertUserRecord(old, &rec);
    file.append(reinterpret_cast<const char*>(rec.data()), rec.size());
  }
  return file;
}

std::string EditedOneDetailEach(size_t converted, size_t edited) {
  std::string file = NewUsersFile(OldUsersFile(converted + edited, 0));
  const auto [free_begin, free_end] = user::kNeverWritten[0];
  for (size_t i = converted; i < converted + edited; ++i) {
    uint8_t* rec = reinterpret_cast<uint8_t*>(file.data()) + i * user::kSize;
    if (i % 2 == 0) {
      // The value runs from 1 to 200, never 0, so it always shows against a byte left zero. The
      // remainder keeps the offset inside the range, whose end is exclusive.
      rec[free_begin + i % (free_end - free_begin)] = static_cast<uint8_t>(1 + i % 200);
    } else {
      PutU32(rec, user::kDate3, 0);
    }
  }
  return file;
}

std::string NewBoardUsers(size_t users) {
  std::string file(users * user::kSize, '\0');
  for (size_t i = 0; i < users; ++i) {
    uint8_t* rec = reinterpret_cast<uint8_t*>(file.data()) + i * user::kSize;
    // The base is a multiple of 86400 and each user comes a day later, so the extra 3617 seconds
    // keep the time off midnight: user 0 gets 978310817, user 1 gets 978397217.
    const uint32_t now = 978307200 + 86400 * static_cast<uint32_t>(i) + 3600 + 17;
    PutText(rec, user::kText1, "Caller " + std::to_string(i));
    PutText(rec, user::kText7, "Elsewhere");
    PutU32(rec, user::kDate1, now);
    PutU32(rec, user::kDate2, now + 600);
    // Takes ten bytes of the first range: the length and nine characters.
    PutText(rec, user::kNeverWritten[0][0], "own field");
    PutByte(rec, user::kNeverWritten[2][0], 7);
  }
  return file;
}

std::map<std::string, std::string> ConvertedBoard(const std::string& old_file) {
  // Whole division leaves out a partial record, so the count in the mark agrees with the records
  // in USERS.DAT.
  const uint64_t users = old_file.size() / old_user::kSize;
  return {{"USERS.DAT", NewUsersFile(old_file)},
          {"USERS.OLD", old_file},
          {"QLUSER.UPG",
           ::ql::testing::MarkAfterRun(kQluserMark, CountOf(users, "user", "users"))}};
}

namespace {

// The pointer goes into the string's own storage, so it holds only until the string is resized or
// appended to.
uint8_t* At(std::string& file, size_t record, size_t size, size_t offset) {
  return reinterpret_cast<uint8_t*>(file.data()) + record * size + offset;
}

// The whole field, length byte and every character byte, in both files:
// the undo writes a changed text back as the new record holds it.
void PutField(uint8_t* field, size_t capacity, const std::string& text) {
  // Clearing first leaves zeros behind a short text, where PutText alone would leave the earlier
  // noise.
  std::memset(field, 0, capacity + 1);
  PutText(field, 0, text);
}

}  // namespace

// Undoing an unused board would give the old file back, so the expected result starts as a copy of
// it and takes on each later change in old form.
UsedBoard MakeUsedBoard(bool add_user, bool change_text) {
  UsedBoard b;
  b.old_file = OldUsersFile(3, 100);
  b.new_file = NewUsersFile(b.old_file);
  b.undone = b.old_file;
  // Offset 0 gives the start of the record, for the Put helpers that add the field's offset
  // themselves.
  auto in_new = [&](size_t record, size_t offset) {
    return At(b.new_file, record, user::kSize, offset);
  };
  auto in_undone = [&](size_t record, size_t offset) {
    return At(b.undone, record, old_user::kSize, offset);
  };

  // Record 0: a text, a counter, a date, the three widened fields at the
  // top of their old range, a byte of a block and the last byte.
  PutField(in_new(0, user::kText1), kText1Capacity, "Renamed User");
  PutField(in_undone(0, old_user::kText1), kText1Capacity, "Renamed User");
  PutLongint(in_new(0, 0), user::kLong1, 12345);
  PutLongint(in_undone(0, 0), old_user::kLong1, 12345);
  // The same day in two forms: seconds in the new record, text in the old one.
  PutLongint(in_new(0, 0), user::kDate2, DateTextToSeconds("07/04/76"));
  PutField(in_undone(0, old_user::kDate2), old_user::kDateTextCapacity, "07/04/76");
  // 255 is the most the old single byte can hold, so the value must come back from the word
  // unharmed.
  PutWord(in_new(0, 0), user::kWord15, 255);
  PutByte(in_undone(0, 0), old_user::kWord15, 255);
  PutWord(in_new(0, 0), user::kWord16, 0);
  PutByte(in_undone(0, 0), old_user::kWord16, 0);
  PutU32(in_new(0, 0), user::kLong8, 65535);
  PutWord(in_undone(0, 0), old_user::kLong8, 65535);
  *in_new(0, user::kBlock1 + 50) ^= 0xFF;
  *in_undone(0, old_user::kBlock1 + 50) ^= 0xFF;
  PutByte(in_new(0, 0), user::kByte14, 0x5A);
  PutByte(in_undone(0, 0), old_user::kByte14, 0x5A);

  if (change_text) {
    // Only the checksum changes. No old-layout text is expected for it, so record 1 is listed as
    // one whose text will be random.
    PutLongint(in_new(1, 0), user::kHashedTextCrc, TextChecksum("changed"));
    b.random_texts.push_back(1);
  }
  if (add_user) {
    // A user of the new board's own: zero but for what it set.
    std::string added(user::kSize, '\0');
    uint8_t* rec = reinterpret_cast<uint8_t*>(added.data());
    PutText(rec, user::kText1, "Newcomer");
    PutText(rec, user::kText7, "Somewhere");
    PutLongint(rec, user::kDate1, DateTextToSeconds("01/02/95"));
    PutLongint(rec, user::kDate2, DateTextToSeconds("02/29/96"));
    PutLongint(rec, user::kDate3, DateTextToSeconds("12/31/99"));
    PutLongint(rec, user::kLong4, 77);
    PutWord(rec, user::kWord16, 9);
    PutLongint(rec, user::kHashedTextCrc, TextChecksum("his own"));
    // The new file held three whole records, so this one becomes record 3.
    b.new_file += added;

    // The partial record of USERS.OLD goes: the files no longer hold as
    // many users.
    b.undone.resize(3 * old_user::kSize);
    std::string old(old_user::kSize, '\0');
    uint8_t* o = reinterpret_cast<uint8_t*>(old.data());
    PutText(o, old_user::kText1, "Newcomer");
    PutText(o, old_user::kText7, "Somewhere");
    PutText(o, old_user::kDate1, "01/02/95");
    PutText(o, old_user::kDate2, "02/29/96");
    PutText(o, old_user::kDate3, "12/31/99");
    PutLongint(o, old_user::kLong4, 77);
    PutByte(o, old_user::kWord16, 9);
    b.undone += old;
    b.random_texts.push_back(3);
  }
  // Blanks the listed texts in the expected file, as random ones can't be foretold. With neither
  // option asked for, the list is empty and nothing changes.
  b.undone = WithoutTexts(b.undone, b.random_texts, nullptr);
  return b;
}

// Works on its own copy of the file, so the caller's string stays as it was. `all_random` may be
// null when no verdict is wanted.
std::string WithoutTexts(std::string file, const std::vector<size_t>& records,
                         bool* all_random) {
  // Starts true, so an empty list counts as all random.
  if (all_random) *all_random = true;
  for (size_t record : records) {
    // A record that doesn't lie wholly inside the file fails the verdict and is skipped, which
    // keeps the writes below in bounds: in a file of three records, index 3 needs four.
    if ((record + 1) * old_user::kSize > file.size()) {
      if (all_random) *all_random = false;
      continue;
    }
    uint8_t* field = At(file, record, old_user::kSize, old_user::kHashedText);
    // The length byte must show a full field; a shorter text is not random, whatever its
    // characters.
    bool random = field[0] == old_user::kHashedTextCapacity;
    for (size_t i = 1; i <= old_user::kHashedTextCapacity; ++i) {
      uint8_t c = field[i];
      // Once false it stays false, so one wrong character settles the field.
      random = random && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    }
    if (all_random) *all_random = *all_random && random;
    // The extra byte is the length, so the field ends up as an empty text.
    std::memset(field, 0, old_user::kHashedTextCapacity + 1);
  }
  return file;
}

}  // namespace ql::user::testing
