// One record back from the new layout to the old, and the date texts back
// from their seconds.
#include "qluser/undo_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/le.h"
#include "qluser/convert.h"
#include "qluser/crc32.h"
#include "qluser/date.h"
#include "qluser/date_back.h"
#include "tests/qluser/user_files.h"

namespace ql::user {
namespace {

using How = RecordBack::How;

TEST(DateTextForSeconds, GivesBackEveryDayOfTheHundredYears) {
  const uint32_t month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int days = 0;
  for (uint32_t yy = 0; yy < 100; ++yy) {
    for (uint32_t m = 1; m <= 12; ++m) {
      uint32_t last = m == 2 && yy % 4 == 0 ? 29 : month_days[m - 1];
      for (uint32_t d = 1; d <= last; ++d, ++days) {
        char text[32];
        std::snprintf(text, sizeof text, "%02u/%02u/%02u", m, d, yy);
        std::optional<std::string> back = DateTextForSeconds(DateTextToSeconds(text));
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, text);
      }
    }
  }
  EXPECT_EQ(days, 36525);
}

TEST(DateTextForSeconds, NoTextForACountThatNoDateTextGives) {
  const int32_t counts[] = {
      0,                   // what a board may write for "never"
      2,                   // one second off 01/01/70
      86400,               // midnight, not one second past it
      2085892097 - 86400,  // 12/31/1899, which only a year piece "-1" gives
  };
  for (int32_t seconds : counts) {
    EXPECT_FALSE(DateTextForSeconds(seconds).has_value()) << seconds;
  }
  EXPECT_EQ(DateTextForSeconds(946598401 + 86400), std::nullopt);  // 01/01/2000
  EXPECT_EQ(DateTextForSeconds(1), "01/01/70");
  EXPECT_EQ(DateTextForSeconds(2090989697), "02/29/00");  // wrapped
}

OldUserRecord OldRecord(size_t i) {
  std::string file = testing::OldUsersFile(i + 1, 0);
  OldUserRecord r;
  std::memcpy(r.data(), file.data() + i * old_user::kSize, r.size());
  return r;
}

TEST(UndoUserRecord, AnUnchangedRecordComesBackByteForByte) {
  for (size_t i = 0; i < 20; ++i) {
    OldUserRecord old = OldRecord(i);
    UserRecord now;
    ConvertUserRecord(old, &now);
    OldUserRecord back;
    EXPECT_EQ(UndoUserRecord(&old, now, &back).how, How::kExact);
    EXPECT_EQ(back, old);
  }
}

// A change to one field of the new record, and what the old record then
// holds: every other byte stays as old record i had it, the bytes the
// conversion never reads (421, 422, 448, 453 to 1537) included.
struct FieldChange {
  const char* what;
  void (*change_new)(uint8_t* rec);
  void (*expect_old)(uint8_t* rec);
};

// Fills a ShortString field of `capacity` characters with `text` and
// zeros after it, written out byte by byte so the expected records do not
// lean on the code under test.
void SetText(uint8_t* field, size_t capacity, std::string_view text) {
  std::memset(field, 0, capacity + 1);
  field[0] = static_cast<uint8_t>(text.size());
  std::memcpy(field + 1, text.data(), text.size());
}

const FieldChange kChanges[] = {
    {"Text9, the whole field",
     [](uint8_t* r) { SetText(r + user::kText9, kText9Capacity, "abc"); },
     [](uint8_t* r) { SetText(r + old_user::kText9, kText9Capacity, "abc"); }},
    {"Word4 to Word13", [](uint8_t* r) { PutWord(r, user::kWord4 + 18, 0xBEEF); },
     [](uint8_t* r) { PutWord(r, old_user::kWord4 + 18, 0xBEEF); }},
    {"Long7", [](uint8_t* r) { PutLongint(r, user::kLong7, -5); },
     [](uint8_t* r) { PutLongint(r, old_user::kLong7, -5); }},
    {"Set2", [](uint8_t* r) { r[user::kSet2 + 3] ^= 0x81; },
     [](uint8_t* r) { r[old_user::kSet2 + 3] ^= 0x81; }},
    {"Byte11", [](uint8_t* r) { r[user::kByte11] ^= 1; },
     [](uint8_t* r) { r[old_user::kByte11] ^= 1; }},
    {"Word15 narrowed", [](uint8_t* r) { PutWord(r, user::kWord15, 255); },
     [](uint8_t* r) { r[old_user::kWord15] = 255; }},
    {"Long8 narrowed", [](uint8_t* r) { PutU32(r, user::kLong8, 65535); },
     [](uint8_t* r) { PutWord(r, old_user::kLong8, 65535); }},
    {"Date3 as a date text",
     [](uint8_t* r) { PutLongint(r, user::kDate3, DateTextToSeconds("13/01/90")); },
     [](uint8_t* r) {
       // Month 13 gives the count of 01/01/91, whose text comes back.
       SetText(r + old_user::kDate3, 8, "01/01/91");
     }},
    {"a byte the conversion never writes: lost, the rest exact",
     [](uint8_t* r) { r[500] = 1; }, [](uint8_t*) {}},
};

TEST(UndoUserRecord, EachChangedFieldIsWrittenBackAndNothingElse) {
  for (const FieldChange& c : kChanges) {
    SCOPED_TRACE(c.what);
    OldUserRecord old = OldRecord(7);
    UserRecord now;
    ConvertUserRecord(old, &now);
    c.change_new(now.data());
    OldUserRecord expected = old;
    c.expect_old(expected.data());
    OldUserRecord back;
    EXPECT_EQ(UndoUserRecord(&old, now, &back).how, How::kCarried);
    for (size_t i = 0; i < old_user::kSize; ++i) {
      ASSERT_EQ(back[i], expected[i]) << "old byte " << i;
    }
  }
}

// Old texts that convert to the new value as they stand keep their bytes:
// a date text the board never wrote, a text whose length byte runs past
// its field.
TEST(UndoUserRecord, OldBytesStayWhereTheyConvertToTheNewValue) {
  OldUserRecord old{};
  std::memcpy(old.data() + old_user::kDate1,
              "\x06"
              "1/5/95",
              7);
  old[old_user::kText1] = 40;
  std::memset(old.data() + old_user::kText1 + 1, 'x', 36);
  old[1000] = 0x77;
  UserRecord now;
  ConvertUserRecord(old, &now);
  PutLongint(now.data(), user::kLong2, 9);  // changed elsewhere
  OldUserRecord back;
  EXPECT_EQ(UndoUserRecord(&old, now, &back).how, How::kCarried);
  OldUserRecord expected = old;
  PutLongint(expected.data(), old_user::kLong2, 9);
  EXPECT_EQ(back, expected);
}

TEST(UndoUserRecord, AValueItsOldFieldCannotHoldIsUnfit) {
  struct Case {
    const char* what;
    void (*change)(uint8_t* rec);
    const char* why;
  };
  const Case cases[] = {
      {"Word15 of 256", [](uint8_t* r) { PutWord(r, user::kWord15, 256); },
       "Word15 is 256, above the 255"},
      {"Word16 of 65535", [](uint8_t* r) { PutWord(r, user::kWord16, 65535); },
       "Word16 is 65535"},
      {"Long8 of 65536", [](uint8_t* r) { PutU32(r, user::kLong8, 65536); },
       "Long8 is 65536"},
      {"Long8 of -1", [](uint8_t* r) { PutLongint(r, user::kLong8, -1); },
       "Long8 is 4294967295"},
      {"Date1 of 0", [](uint8_t* r) { PutLongint(r, user::kDate1, 0); },
       "Date1 is 0, which no MM/DD/YY date text gives"},
      {"Date2 at noon", [](uint8_t* r) { PutLongint(r, user::kDate2, 43201); },
       "Date2 is 43201"},
      {"Text5 longer than its field", [](uint8_t* r) { r[user::kText5] = 11; },
       "does not come back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OldUserRecord old = OldRecord(4);
    UserRecord now;
    ConvertUserRecord(old, &now);
    c.change(now.data());
    OldUserRecord back;
    RecordBack result = UndoUserRecord(&old, now, &back);
    EXPECT_EQ(result.how, How::kUnfit);
    EXPECT_NE(result.why.find(c.why), std::string::npos) << result.why;
  }
}

TEST(UndoUserRecord, HashedTextComesBackOnlyWhereItsChecksumIsUnchanged) {
  OldUserRecord old = OldRecord(2);
  UserRecord now;
  ConvertUserRecord(old, &now);
  PutLongint(now.data(), user::kLong1, 1);
  OldUserRecord back;
  ASSERT_EQ(UndoUserRecord(&old, now, &back).how, How::kCarried);
  EXPECT_EQ(std::memcmp(back.data() + old_user::kHashedText,
                        old.data() + old_user::kHashedText, 21),
            0);

  PutLongint(now.data(), user::kHashedTextCrc, TextChecksum("new text"));
  RecordBack changed = UndoUserRecord(&old, now, &back);
  EXPECT_EQ(changed.how, How::kNoOldText);
  EXPECT_NE(changed.why.find("changed since the conversion"), std::string::npos);
  PutHashedText(&back, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(std::memcmp(back.data() + old_user::kHashedText,
                        "\x14"
                        "ABCDEFGHIJKLMNOPQRST",
                        21),
            0);

  // A user the new board added has no old text, even for an empty one.
  UserRecord added{};
  std::memcpy(added.data(),
              "\x03"
              "Bob",
              4);
  for (size_t date : {user::kDate1, user::kDate2, user::kDate3})
    PutLongint(added.data(), date, 1);
  RecordBack fresh = UndoUserRecord(nullptr, added, &back);
  EXPECT_EQ(fresh.how, How::kNoOldText);
  EXPECT_NE(fresh.why.find("added by the new board"), std::string::npos);
  OldUserRecord expected{};
  std::memcpy(expected.data(),
              "\x03"
              "Bob",
              4);
  for (size_t date : {old_user::kDate1, old_user::kDate2, old_user::kDate3})
    std::memcpy(expected.data() + date,
                "\x08"
                "01/01/70",
                9);
  EXPECT_EQ(back, expected);
}

// A HashedText whose length byte runs on into Text6 changes checksum when
// Text6 changes: it is no longer the text the checksum was taken of.
TEST(UndoUserRecord, AHashedTextRunningOnIntoAChangedFieldHasNoOldText) {
  OldUserRecord old{};
  old[old_user::kHashedText] = 25;
  std::memset(old.data() + old_user::kHashedText + 1, 'p', 20);
  std::memcpy(old.data() + old_user::kText6,
              "\x02"
              "ab",
              3);
  UserRecord now;
  ConvertUserRecord(old, &now);
  std::memcpy(now.data() + user::kText6,
              "\x02"
              "cd",
              3);
  OldUserRecord back;
  EXPECT_EQ(UndoUserRecord(&old, now, &back).how, How::kNoOldText);
}

}  // namespace
}  // namespace ql::user
