// The rule that tells converted user files from old ones, tried on generated
// files of many sizes, the sizes that are whole numbers of both record sizes
// among them, and of every shape a board leaves: old files with few users,
// deleted ones, users without dates, bytes nothing reads holding zeros, noise
// or another program's data; converted files the new board has used since,
// writing its records its own way. It never takes one layout for the other,
// and says how often it could not tell, beside the rule it replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/le.h"
#include "qluser/convert.h"
#include "qluser/converted.h"
#include "qluser/date.h"
#include "qluser/records.h"
#include "tests/qluser/user_files.h"
#include "tests/support/mem_env.h"

namespace ql::user::testing {
namespace {

using namespace ::ql::testing;

UserLayoutEvidence Evidence(const std::string& users) {
  MemEnv env({{"USERS.DAT", users}});
  std::unique_ptr<File> file;
  EXPECT_TRUE(env.Open("USERS.DAT", &file).ok());
  FileBlocks blocks(*file, nullptr);
  UserLayoutEvidence evidence;
  EXPECT_TRUE(ReadUserLayoutEvidence(blocks, users.size(), &evidence).ok());
  return evidence;
}

UserLayout Decide(const std::string& users) { return DecideUserLayout(Evidence(users)); }

// The rule this one replaced, for the measure: a file that is not a whole
// number of 512-byte records is old; converted data reads exactly as the
// conversion writes in at least four of five records that are not all
// zero, old data holds dates in more than half of its records, zero ones
// included.
UserLayout DecideAsBefore(const std::string& users) {
  if (users.size() % user::kSize != 0) return UserLayout::kOld;
  uint64_t written = 0, reads_new = 0, reads_old = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(users.data());
  for (size_t at = 0; at < users.size(); at += user::kSize) {
    bool blank = std::all_of(bytes + at, bytes + at + user::kSize,
                             [](uint8_t b) { return b == 0; });
    written += !blank;
    reads_new += !blank && ReadsAsConverted(bytes + at);
  }
  const uint64_t old_records = users.size() / old_user::kSize;
  for (size_t r = 0; r < old_records; ++r)
    reads_old += ReadsAsOld(bytes + r * old_user::kSize);
  bool as_new = written > 0 && reads_new * 5 >= written * 4;
  bool as_old = reads_old * 2 > old_records && old_records > 0;
  if (!as_new) return UserLayout::kOld;
  if (old_records == 0 || !as_old) return UserLayout::kConverted;
  return UserLayout::kUnclear;
}

// An old file whose bytes that nothing reads are zero, as a board that
// never used them leaves them, with now and then a user without dates.
std::string QuietOldUsersFile(size_t records, size_t extra_bytes) {
  std::string file = OldUsersFile(records, extra_bytes);
  for (size_t r = 0; r < records; ++r) {
    char* rec = file.data() + r * old_user::kSize;
    std::memset(rec + old_user::kByte10 + 1, 0,
                old_user::kWord14 - old_user::kByte10 - 1);
    if (r % 7 == 3)
      std::memset(rec + old_user::kDate1, 0, old_user::kText3 - old_user::kDate1);
  }
  return file;
}

// A converted file as the new board goes on to use it: users added (their
// records as the conversion makes them), and every fifth record of those
// deleted by zeroing it.
std::string UsedConvertedFile(size_t records) {
  std::string file = NewUsersFile(OldUsersFile(records + records / 3, 0));
  for (size_t r = 0; r < records; r += 5) {
    if (r % 10 == 5) std::memset(file.data() + r * user::kSize, 0, user::kSize);
  }
  return file;
}

// A generator of whole boards' user files, the same on every host: the
// engine's raw output is portable, a distribution's is not.
class Dice {
 public:
  explicit Dice(uint32_t seed) : engine_(seed) {}
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(engine_() % n); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  bool Percent(uint32_t p) { return Below(100) < p; }

 private:
  std::mt19937 engine_;
};

void PutText(uint8_t* rec, size_t offset, const std::string& text) {
  rec[offset] = static_cast<uint8_t>(text.size());
  std::memcpy(rec + offset + 1, text.data(), text.size());
}

std::string Letters(Dice& dice, size_t min, size_t max) {
  std::string text(min + dice.Below(static_cast<uint32_t>(max - min + 1)), ' ');
  for (char& c : text) c = dice.OneIn(6) ? ' ' : static_cast<char>('a' + dice.Below(26));
  if (!text.empty()) text[0] = static_cast<char>('A' + dice.Below(26));
  return text;
}

std::string DateText(Dice& dice) {
  char text[16];
  // Drawn one after the other: the order in which a call's arguments are
  // worked out differs from one processor to another.
  const uint32_t month = dice.Below(12) + 1;
  const uint32_t day = dice.Below(28) + 1;
  const uint32_t year = 70 + dice.Below(30);
  std::snprintf(text, sizeof text, "%02u/%02u/%02u", month, day, year);
  return text;
}

// How an old board keeps its user file.
struct OldShape {
  uint32_t blank_percent;    // deleted users, their records all zero
  uint32_t undated_percent;  // users without dates
  int unread;                // bytes 453 to 1537: 0 zero, 1 noise, 2 another program's
  bool stale_tails;          // characters past a text's length left from a longer one
};

// One user as an old board writes it: texts of real lengths, dates, small
// counters and flags, the bytes nothing reads as `shape` says.
OldUserRecord RealisticOldUser(Dice& dice, const OldShape& shape) {
  OldUserRecord rec{};
  uint8_t* r = rec.data();
  if (dice.Percent(shape.blank_percent)) return rec;
  if (shape.stale_tails) {
    for (size_t i = 0; i <= old_user::kByte10; ++i)
      r[i] = static_cast<uint8_t>('a' + dice.Below(26));
  }
  auto text = [&](size_t offset, size_t capacity, size_t min) {
    std::string t = Letters(dice, min, capacity);
    PutText(r, offset, t);
    if (!shape.stale_tails)
      std::memset(r + offset + 1 + t.size(), 0, capacity - t.size());
  };
  text(old_user::kText1, kText1Capacity, 3);
  text(old_user::kText2, kText2Capacity, 0);
  text(old_user::kHashedText, old_user::kHashedTextCapacity, 4);
  text(old_user::kText6, kText6Capacity, 0);
  for (size_t date : {old_user::kDate1, old_user::kDate2, old_user::kDate3}) {
    bool none = dice.Percent(shape.undated_percent);
    PutText(r, date, none ? "" : DateText(dice));
    if (none && !shape.stale_tails) std::memset(r + date + 1, 0, 8);
  }
  text(old_user::kText3, kText3Capacity, 0);
  text(old_user::kText4, kText4Capacity, 0);
  text(old_user::kText5, kText5Capacity, 0);
  for (size_t i = 0; i < kBlock1Size; ++i)
    r[old_user::kBlock1 + i] = static_cast<uint8_t>(dice.OneIn(3) ? dice.Below(16) : 0);
  text(old_user::kText7, kText7Capacity, 0);
  text(old_user::kText8, kText8Capacity, 0);
  text(old_user::kText9, kText9Capacity, 0);
  for (size_t i = old_user::kSet1; i < old_user::kByte1; ++i)
    r[i] = static_cast<uint8_t>(dice.OneIn(2) ? dice.Below(256) : 0);
  for (size_t offset : {old_user::kLong1, old_user::kLong2, old_user::kLong3})
    PutU32(r, offset, dice.Below(dice.OneIn(4) ? 1000000 : 500));
  for (size_t i = old_user::kWord2; i <= old_user::kByte10; ++i)
    r[i] = static_cast<uint8_t>(dice.OneIn(2) ? dice.Below(64) : 0);
  for (size_t i = old_user::kByte10 + 1; i < old_user::kWord14; ++i) {
    switch (shape.unread) {
      case 0:
        r[i] = 0;
        break;
      case 1:
        r[i] = static_cast<uint8_t>(dice.Below(256));
        break;
      default:  // another program's: counts and a few texts
        r[i] = static_cast<uint8_t>(i % 40 < 10 ? 'a' + dice.Below(26)
                                                : (dice.OneIn(3) ? dice.Below(200) : 0));
    }
  }
  for (size_t i = old_user::kWord14; i < old_user::kSize; ++i)
    r[i] = static_cast<uint8_t>(dice.OneIn(2) ? dice.Below(100) : 0);
  return rec;
}

// An old board's file of `users` users, ending in a partial record: none,
// one that makes the file a whole number of 512-byte records, or any.
std::string RealisticOldFile(Dice& dice, size_t users, const OldShape& shape) {
  std::string file;
  for (size_t i = 0; i < users; ++i) {
    OldUserRecord rec = RealisticOldUser(dice, shape);
    file.append(reinterpret_cast<const char*>(rec.data()), rec.size());
  }
  size_t extra = 0;
  switch (dice.Below(3)) {
    case 0:
      break;
    case 1:
      extra = (user::kSize - file.size() % user::kSize) % user::kSize;
      break;
    default:
      extra = dice.Below(old_user::kSize);
  }
  OldUserRecord tail = RealisticOldUser(dice, shape);
  file.append(reinterpret_cast<const char*>(tail.data()), extra);
  return file;
}

// How much the new board has used a converted file since, in percent of
// its records, and whether it was cut short while writing one.
struct Use {
  uint32_t edited;   // users that called again: dates and fields of its own
  uint32_t added;    // users it added, their records of its own (up to ten times as many)
  uint32_t deleted;  // users it deleted: zeroed, or flagged and left
  bool torn;
};

// The three runs of bytes the conversion leaves zero, where the new board
// keeps fields of its own.
constexpr size_t kFreeText = user::kNeverWritten[0][0];
constexpr size_t kFreeByte = user::kNeverWritten[1][0];
constexpr size_t kFreeTail = user::kNeverWritten[2][0];

// The new board writes its records its own way: a date of its clock, or
// zero; the bytes the conversion leaves zero hold its own fields; a text
// rewritten leaves the characters of the longer one it replaced.
void WriteAsTheNewBoard(Dice& dice, uint8_t* rec, bool added) {
  const uint32_t now = 946684800 + dice.Below(800000000);  // 2000 to 2025
  if (added) {
    PutText(rec, user::kText1, Letters(dice, 3, 30));
    PutText(rec, user::kText7, Letters(dice, 0, 30));
    PutU32(rec, user::kDate1, now - dice.Below(1000000));
    PutU32(rec, user::kHashedTextCrc, dice.Below(0xFFFFFFFF));
  }
  if (dice.Percent(70)) PutU32(rec, user::kDate2, now);
  if (dice.Percent(40)) PutU32(rec, user::kDate3, 0);
  if (dice.Percent(5)) PutU32(rec, user::kDate1, now - dice.Below(100000000));
  if (dice.Percent(50)) PutText(rec, kFreeText, Letters(dice, 1, 20));
  if (dice.Percent(30)) rec[kFreeByte] = static_cast<uint8_t>(dice.Below(4));
  if (dice.Percent(60)) {
    for (size_t i = kFreeTail; i < user::kSize; ++i)
      rec[i] = static_cast<uint8_t>(dice.OneIn(3) ? dice.Below(256) : 0);
  }
  if (dice.Percent(30)) rec[user::kText2] = static_cast<uint8_t>(dice.Below(5));
  PutU32(rec, user::kLong1, dice.Below(100000));
}

std::string UsedByTheNewBoard(Dice& dice, const std::string& old_file, const Use& use) {
  std::string file = NewUsersFile(old_file);
  const size_t converted = file.size() / user::kSize;
  const size_t added = converted * use.added / 100 + (use.added > 0 && dice.OneIn(2));
  file.append(added * user::kSize, '\0');
  for (size_t i = 0; i < converted + added; ++i) {
    uint8_t* rec = reinterpret_cast<uint8_t*>(file.data()) + i * user::kSize;
    if (i >= converted || dice.Percent(use.edited))
      WriteAsTheNewBoard(dice, rec, i >= converted);
    if (dice.Percent(use.deleted)) {
      if (dice.OneIn(2)) {
        std::memset(rec, 0, user::kSize);
      } else {
        rec[kFreeByte] = 1;
      }
    }
  }
  // Torn while it appended a user: part of that record reached the disk.
  if (use.torn) {
    UserRecord rec{};
    WriteAsTheNewBoard(dice, rec.data(), true);
    file.append(reinterpret_cast<const char*>(rec.data()),
                1 + dice.Below(user::kSize - 1));
  }
  return file;
}

// The files of a board that has never been converted, and of one that has
// and was used since, of every shape above.
struct GeneratedFile {
  std::string what;
  std::string bytes;
  bool converted;
};

std::vector<GeneratedFile> GeneratedFiles() {
  std::vector<GeneratedFile> files;
  Dice dice(33);
  const size_t sizes[] = {1, 2, 3, 4, 5, 7, 10, 16, 25, 40, 64, 100, 150, 300};
  const OldShape shapes[] = {{0, 0, 0, false},  {0, 0, 1, false},   {0, 0, 2, false},
                             {0, 10, 0, true},  {20, 0, 0, false},  {40, 20, 1, true},
                             {5, 60, 0, false}, {0, 100, 0, false}, {60, 0, 2, false},
                             {10, 30, 1, false}};
  const Use uses[] = {{0, 0, 0, false},    {20, 0, 0, false},    {30, 10, 5, false},
                      {60, 20, 10, false}, {100, 0, 0, false},   {100, 50, 20, false},
                      {10, 0, 30, false},  {50, 100, 10, false}, {20, 5, 5, true},
                      {30, 1000, 5, false}};
  for (int round = 0; round < 3; ++round) {
    for (size_t users : sizes) {
      for (const OldShape& shape : shapes) {
        const std::string label =
            std::to_string(users) + " users, shape " + std::to_string(&shape - shapes);
        std::string old_file;
        for (int i = 0; i < 7; ++i) {
          old_file = RealisticOldFile(dice, users, shape);
          files.push_back({"old, " + label, old_file, false});
        }
        old_file.resize(old_file.size() / old_user::kSize * old_user::kSize);
        for (const Use& use : uses) {
          files.push_back({"converted, " + label + ", use " + std::to_string(&use - uses),
                           UsedByTheNewBoard(dice, old_file, use), true});
        }
      }
    }
  }
  // 512·j old users take as many bytes as 1567·j converted ones.
  for (const OldShape& shape : shapes) {
    files.push_back({"512 old users",
                     RealisticOldFile(dice, 512, shape).substr(0, 512 * old_user::kSize),
                     false});
  }
  return files;
}

struct Tally {
  int right = 0, wrong = 0, unclear = 0;
  void Add(UserLayout got, UserLayout expected) {
    if (got != expected) ADD_FAILURE() << "decided " << static_cast<int>(got);
    if (got == expected) {
      ++right;
    } else if (got == UserLayout::kUnclear || got == UserLayout::kLeansConverted) {
      ++unclear;
    } else {
      ++wrong;
    }
  }
};

// What a rule made of files of one layout.
struct Verdicts {
  int as_old = 0, as_converted = 0, leaning = 0, unclear = 0;
  void Add(UserLayout got) {
    switch (got) {
      case UserLayout::kOld:
        ++as_old;
        break;
      case UserLayout::kConverted:
        ++as_converted;
        break;
      case UserLayout::kLeansConverted:
        ++leaning;
        break;
      case UserLayout::kUnclear:
        ++unclear;
        break;
    }
  }
  int Total() const { return as_old + as_converted + leaning + unclear; }
  std::string Line() const {
    return std::to_string(as_old) + " as old, " + std::to_string(as_converted) +
           " as converted, " + std::to_string(leaning) + " leaning to converted, " +
           std::to_string(unclear) + " unclear";
  }
};

TEST(QluserLayoutRule, NeverTakesOneLayoutForTheOther) {
  std::vector<size_t> counts;
  for (size_t k = 1; k <= 40; ++k) counts.push_back(k);
  for (size_t k : {100u, 511u, 512u, 513u, 1000u, 1566u, 1567u, 1568u, 3134u})
    counts.push_back(k);
  Tally old_files, converted_files;
  for (size_t k : counts) {
    SCOPED_TRACE(std::to_string(k) + " records");
    for (size_t extra : {size_t{0}, size_t{100}, size_t{481}, size_t{1566}}) {
      old_files.Add(Decide(OldUsersFile(k, extra)), UserLayout::kOld);
      old_files.Add(Decide(QuietOldUsersFile(k, extra)), UserLayout::kOld);
    }
    converted_files.Add(Decide(NewUsersFile(OldUsersFile(k, 0))), UserLayout::kConverted);
    converted_files.Add(Decide(NewUsersFile(QuietOldUsersFile(k, 0))),
                        UserLayout::kConverted);
    converted_files.Add(Decide(UsedConvertedFile(k)), UserLayout::kConverted);
  }
  // The sizes whole in both layouts: 512·j old users, 1567·j converted ones.
  for (size_t j = 1; j <= 3; ++j) {
    old_files.Add(Decide(OldUsersFile(512 * j, 0)), UserLayout::kOld);
    old_files.Add(Decide(QuietOldUsersFile(512 * j, 0)), UserLayout::kOld);
    converted_files.Add(Decide(NewUsersFile(OldUsersFile(1567 * j, 0))),
                        UserLayout::kConverted);
  }
  std::cout << "old files: " << old_files.right << " right, " << old_files.wrong
            << " wrong, " << old_files.unclear
            << " unclear; converted files: " << converted_files.right << " right, "
            << converted_files.wrong << " wrong, " << converted_files.unclear
            << " unclear\n";
  EXPECT_EQ(old_files.wrong, 0);
  EXPECT_EQ(converted_files.wrong, 0);
  EXPECT_EQ(old_files.unclear + converted_files.unclear, 0);
}

// Boards of every shape, old and converted, used by the new board since:
// no file is taken for the other layout, and no old one leans to converted
// (there --old-layout is refused too). The counts, beside those of the rule
// this one replaced, are those of docs/design.md; the test fails when more
// files are found unclear than there.
TEST(QluserLayoutRule, UsedConvertedAndOldFilesOfEveryShape) {
  Verdicts old_now, old_before, converted_now, converted_before;
  int all_zero = 0;
  for (const GeneratedFile& f : GeneratedFiles()) {
    // Every user deleted, each whole record all zero: converting the zeros
    // again loses nothing, and nothing tells either layout. Counted apart.
    const size_t whole = f.bytes.size() / user::kSize * user::kSize;
    if (std::all_of(f.bytes.begin(), f.bytes.begin() + static_cast<ptrdiff_t>(whole),
                    [](char c) { return c == 0; })) {
      ++all_zero;
      EXPECT_EQ(Decide(f.bytes), UserLayout::kOld);
      continue;
    }
    UserLayout now = Decide(f.bytes);
    UserLayout before = DecideAsBefore(f.bytes);
    if (f.converted) {
      converted_now.Add(now);
      converted_before.Add(before);
      EXPECT_NE(now, UserLayout::kOld) << f.what;
    } else {
      old_now.Add(now);
      old_before.Add(before);
      EXPECT_NE(now, UserLayout::kConverted) << f.what;
      EXPECT_NE(now, UserLayout::kLeansConverted) << f.what;
    }
  }
  std::cout << "old files, " << old_now.Total() << ": now " << old_now.Line()
            << "; before " << old_before.Line() << "\n"
            << "converted files, " << converted_now.Total() << ": now "
            << converted_now.Line() << "; before " << converted_before.Line() << "\n"
            << all_zero << " files of records all zero\n";
  // The converted files found unclear hold a user or two of the new
  // board's, none left of the conversion.
  EXPECT_EQ(old_now.unclear, 0);
  EXPECT_LE(converted_now.unclear, 8);
  EXPECT_LE(converted_now.leaning, 855);
}

// 100 converted users and 26 that each differ from a converted one in one
// detail: more than one record in five that does not read exactly as
// converted, yet every one bears the conversion's mark.
TEST(QluserLayoutRule, RecordsTheNewBoardWroteItsOwnWayStillReadAsConverted) {
  const std::string file = EditedOneDetailEach(100, 26);
  EXPECT_EQ(DecideAsBefore(file), UserLayout::kOld);
  UserLayoutEvidence e = Evidence(file);
  EXPECT_EQ(e.reads_new, 126u);
  EXPECT_EQ(DecideUserLayout(e), UserLayout::kConverted);
}

}  // namespace
}  // namespace ql::user::testing
