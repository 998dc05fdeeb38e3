#include "qluser/convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/le.h"
#include "qluser/crc32.h"

namespace ql::user {
namespace {

// Bytes to put at an offset of a record.
struct Patch {
  size_t offset;
  std::string bytes;
};

std::string Le32(uint32_t value) {
  uint8_t bytes[4];
  PutU32(bytes, 0, value);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

template <size_t N>
void Apply(std::array<uint8_t, N>& record, const std::vector<Patch>& patches) {
  for (const Patch& p : patches) {
    ASSERT_LE(p.offset + p.bytes.size(), N);
    std::memcpy(record.data() + p.offset, p.bytes.data(), p.bytes.size());
  }
}

// What an all-zero old record becomes: zero but for the three dates, each
// the count of an empty date text.
UserRecord ZeroConversion() {
  UserRecord record{};
  Apply(record,
        {{293, Le32(2085892097)}, {297, Le32(2085892097)}, {301, Le32(2085892097)}});
  return record;
}

std::string Hex(const UserRecord& record) {
  std::string out;
  for (size_t i = 0; i < record.size(); ++i) {
    char b[8];
    std::snprintf(b, sizeof b, "%s%02x", i % 32 == 0 ? "\n" : " ", record[i]);
    out += b;
  }
  return out;
}

struct EdgeCase {
  const char* what;
  std::vector<Patch> old_bytes;
  std::vector<Patch> new_bytes;  // over ZeroConversion()
};

TEST(ConvertUserRecord, EdgeCases) {
  const EdgeCase cases[] = {
      {"all zero", {}, {}},
      {"a Text1 of 40 characters is cut to 36",
       {{0,
         "\x28"
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789" +
             std::string("\0xyz", 4)}},
       {{0,
         "\x24"
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"}}},
      {"characters past a text's length stay zero",
       {{37,
         "\x03"
         "abcdef"}},
       {{37,
         "\x03"
         "abc"}}},
      {"word 0xFFFF at 1540 widens to longint 65535",
       {{1540, "\xff\xff"}},
       {{422, Le32(65535)}}},
      {"byte 0xFF at 449 widens to word 255",
       {{449, "\xff"}},
       {{452, std::string("\xff\0", 2)}}},
      {"byte 0x80 at 450 widens to word 128",
       {{450, "\x80"}},
       {{454, std::string("\x80\0", 2)}}},
      {"bytes that are not read leave no trace",
       {{421, "\xff\xff"}, {448, "\xff"}, {453, "\xff"}, {1000, "\xff"}, {1537, "\xff"}},
       {}},
      {"HashedText becomes its checksum",
       {{74,
         "\x09"
         "123456789"}},
       {{181, Le32(0xCBF43926)}}},
      {"a HashedText longer than its field runs on into Text6",
       {{74,
         "\x1e"
         "ABCDEFGHIJKLMNOPQRST" +
             std::string("\0", 1) + "123456789"}},
       {{181, Le32(0x0E170779)}}},
      {"the date texts become seconds",
       {{108,
         "\x08"
         "07/04/76"},
        {117,
         "\x08"
         "12/31/69"},
        {126,
         "\x08"
         "01/01/70"}},
       {{293, Le32(205286401)},
        {297, Le32(static_cast<uint32_t>(-86399))},
        {301, Le32(1)}}},
      {"a date text's length byte ends it: no year",
       {{117,
         "\x05"
         "07/04/76"}},
       {{297, Le32(2101876097)}}},
      {"a negative longint is copied as it is",
       {{405, "\xfe\xff\xff\xff"}},
       {{394, "\xfe\xff\xff\xff"}}},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.what);
    OldUserRecord old{};
    Apply(old, c.old_bytes);
    UserRecord expected = ZeroConversion();
    Apply(expected, c.new_bytes);
    UserRecord got;
    got.fill(0xAA);  // the conversion must clear what it does not fill
    ConvertUserRecord(old, &got);
    EXPECT_EQ(Hex(got), Hex(expected));
  }
}

// The mapping, written out once more from the board's description of the
// two layouts: where each field is in the old record and the new, and how
// many bytes it has in the old one.
struct Field {
  size_t old_offset;
  size_t old_size;
  size_t new_offset;  // a widened field has zero bytes after the copied ones
};

const Field kFields[] = {
    {0, 37, 0},       // Text1
    {37, 37, 37},     // Text2
    {95, 13, 168},    // Text6
    {135, 31, 74},    // Text3
    {166, 31, 105},   // Text4
    {197, 11, 157},   // Text5
    {208, 108, 185},  // Block1
    {316, 36, 305},   // Text7
    {352, 9, 341},    // Text8
    {361, 9, 350},    // Text9
    {370, 3, 359},    // Set1
    {373, 2, 362},    // Word1
    {375, 4, 364},    // Set2
    {379, 25, 368},   // Block2
    {404, 1, 393},    // Byte1
    {405, 4, 394},    // Long1
    {409, 4, 398},    // Long2
    {413, 4, 402},    // Long3
    {417, 2, 426},    // Word2
    {419, 2, 428},    // Word3
    {423, 20, 430},   // Word4 to Word13
    {443, 5, 456},    // Byte2 to Byte6
    {449, 1, 452},    // Word15
    {450, 1, 454},    // Word16
    {451, 1, 463},    // Byte9
    {452, 1, 464},    // Byte10
    {1538, 2, 450},   // Word14
    {1540, 2, 422},   // Long8
    {1542, 1, 461},   // Byte7
    {1543, 1, 467},   // Byte12
    {1544, 4, 406},   // Long4
    {1548, 1, 470},   // Byte15
    {1549, 1, 471},   // Byte16
    {1550, 1, 472},   // Byte17
    {1551, 4, 410},   // Long5
    {1555, 4, 414},   // Long6
    {1559, 4, 418},   // Long7
    {1563, 1, 466},   // Byte11
    {1564, 1, 462},   // Byte8
    {1565, 1, 468},   // Byte13
    {1566, 1, 469},   // Byte14
};

// The texts, each with a full length byte so that every byte is copied.
const std::pair<size_t, uint8_t> kTexts[] = {
    {0, 36},   {37, 36},  {95, 12}, {135, 30}, {166, 30},
    {197, 10}, {316, 35}, {352, 8}, {361, 8},
};

TEST(ConvertUserRecord, EveryFieldLandsInItsPlace) {
  OldUserRecord old;
  // Neighbouring bytes differ, so a field read or written one place off
  // shows.
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i % 251 + 1);
  for (const auto& [offset, capacity] : kTexts) old[offset] = capacity;
  const std::string hashed = "Secret20CharactersAB";
  Apply(old, {{74, "\x14" + hashed},
              {108,
               "\x08"
               "07/04/76"},
              {117,
               "\x08"
               "02/29/96"},
              {126,
               "\x08"
               "12/31/99"}});

  UserRecord expected{};
  for (const Field& f : kFields) {
    std::memcpy(expected.data() + f.new_offset, old.data() + f.old_offset, f.old_size);
  }
  Apply(expected, {{181, Le32(static_cast<uint32_t>(TextChecksum(hashed)))},
                   {293, Le32(205286401)},
                   {297, Le32(825552001)},
                   {301, Le32(946598401)}});

  UserRecord got;
  ConvertUserRecord(old, &got);
  EXPECT_EQ(Hex(got), Hex(expected));
}

}  // namespace
}  // namespace ql::user
