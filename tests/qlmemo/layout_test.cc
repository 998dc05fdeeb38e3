// The rule that tells upgraded descriptions from old ones, tried on
// generated boards of many sizes and orders: old boards as the board writes
// them, their clean upgrades, and upgraded boards used afterwards (uploads,
// deletions, edits made by the new board). It never takes one layout for
// the other; how often it cannot tell is printed.
#include "qlmemo/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "common/record_file.h"
#include "qlmemo/records.h"
#include "tests/qlmemo/board.h"
#include "tests/support/mem_env.h"
#include "tests/support/tool_run.h"

namespace ql::memo {
namespace {

struct Board {
  std::string extended;
  std::vector<int32_t> pointers;  // every described entry, in walk order
};

std::string Line(std::mt19937& rng, bool text) {
  std::string line(desc_line::kSize, '\0');
  if (!text) return line;
  size_t length = 1 + rng() % desc_line::kCapacity;
  line[0] = static_cast<char>(length);
  for (size_t i = 1; i <= length; ++i) line[i] = static_cast<char>('a' + rng() % 26);
  return line;
}

// A description of `lines` lines, from its first on, in a record of `size`
// lines. Now and then, as operators type them, an empty line in between.
std::string Record(std::mt19937& rng, size_t lines, size_t size) {
  std::string rec;
  size_t gap = rng() % 25 == 0 && lines > 2 ? 1 + rng() % (lines - 2) : size;
  for (size_t i = 0; i < size; ++i) rec += Line(rng, i < lines && i != gap);
  return rec;
}

size_t Lines(std::mt19937& rng, size_t most) {
  return rng() % 20 == 0 ? 0 : 1 + rng() % most;
}

enum class Order { kUpload, kRandom, kShared, kSparse, kFront };

// An old board of `records` records of which `described` are pointed at.
Board OldBoard(std::mt19937& rng, size_t records, size_t described, Order order) {
  Board b;
  for (size_t r = 0; r < records; ++r) {
    b.extended += Record(rng, Lines(rng, old_extended::kLines), old_extended::kLines);
  }
  std::vector<int32_t> all(records);
  for (size_t r = 0; r < records; ++r) all[r] = static_cast<int32_t>(r);
  switch (order) {
    case Order::kUpload:
      all.resize(std::min(described, records));
      b.pointers = all;
      break;
    case Order::kRandom:
      std::shuffle(all.begin(), all.end(), rng);
      all.resize(std::min(described, records));
      b.pointers = all;
      break;
    case Order::kShared:
      for (size_t i = 0; i < described; ++i)
        b.pointers.push_back(static_cast<int32_t>(rng() % records));
      break;
    case Order::kFront:  // all within the first four ninths, in any order
      all.resize(std::max<size_t>(1, records * 4 / 9));
      std::shuffle(all.begin(), all.end(), rng);
      for (size_t i = 0; i < described; ++i) b.pointers.push_back(all[i % all.size()]);
      break;
    case Order::kSparse:  // deleted files: every third record orphaned
      for (size_t r = 0; r < records && b.pointers.size() < described; ++r)
        if (r % 3 != 1) b.pointers.push_back(static_cast<int32_t>(r));
      break;
  }
  return b;
}

Board Upgrade(const Board& old) {
  Board b;
  for (size_t i = 0; i < old.pointers.size(); ++i) {
    const char* rec = old.extended.data() + size_t(old.pointers[i]) * old_extended::kSize;
    std::string line_bytes(rec, old_extended::kSize);
    std::string nrec(extended::kSize, '\0');
    for (size_t l = 0; l < old_extended::kLines; ++l) {
      size_t length = std::min<size_t>(uint8_t(line_bytes[l * desc_line::kSize]),
                                       desc_line::kCapacity);
      nrec[l * desc_line::kSize] = static_cast<char>(length);
      nrec.replace(l * desc_line::kSize + 1, length, line_bytes, l * desc_line::kSize + 1,
                   length);
    }
    b.extended += nrec;
    b.pointers.push_back(static_cast<int32_t>(i));
  }
  return b;
}

// The new board at work: uploads appended as new records of up to nine
// lines and listed at random places, deleted entries, edited descriptions.
Board Use(std::mt19937& rng, Board b, size_t uploads, size_t deletions, size_t edits) {
  for (size_t i = 0; i < uploads; ++i) {
    auto at = b.pointers.begin() + long(rng() % (b.pointers.size() + 1));
    b.pointers.insert(at, static_cast<int32_t>(b.extended.size() / extended::kSize));
    b.extended += Record(rng, Lines(rng, extended::kLines), extended::kLines);
  }
  for (size_t i = 0; i < deletions && b.pointers.size() > 1; ++i)
    b.pointers.erase(b.pointers.begin() + long(rng() % b.pointers.size()));
  for (size_t i = 0; i < edits && !b.pointers.empty(); ++i) {
    size_t r = size_t(b.pointers[rng() % b.pointers.size()]);
    b.extended.replace(r * extended::kSize, extended::kSize,
                       Record(rng, Lines(rng, extended::kLines), extended::kLines));
  }
  return b;
}

// What the run weighs, entry by entry, through the run's own WeighLanding
// over "extended.dat" in memory; kOld too for a pointer that the old reading
// cannot follow (the run refuses it, RefuseBadPointer).
DescriptionLayout Decide(const Board& b) {
  ::ql::testing::MemEnv env({{"extended.dat", b.extended}});
  RecordFile as_new(env, "extended.dat", extended::kSize);
  EXPECT_TRUE(as_new.Open().ok());
  LayoutEvidence evidence(b.extended.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(b.extended.data());
  for (int32_t p : b.pointers) {
    if (size_t(p) * old_extended::kSize + old_extended::kSize > b.extended.size())
      return DescriptionLayout::kOld;
    Stop weighed =
        WeighLanding(bytes + size_t(p) * old_extended::kSize, as_new, p, &evidence);
    EXPECT_FALSE(weighed.has_value()) << weighed->why().detail();
  }
  return evidence.Decide();
}

bool AnyText(const Board& b) {
  for (size_t at = 0; at < b.extended.size(); at += desc_line::kSize)
    if (b.extended[at] != 0) return true;
  return false;
}

struct Tally {
  int right = 0, wrong = 0, unclear = 0;
  int all() const { return right + wrong + unclear; }
  // Data without any text converts to the same descriptions again, so it
  // is taken for old data on purpose.
  void Add(DescriptionLayout got, DescriptionLayout expected, const std::string& what,
           bool any_text = true) {
    if (got == expected || (!any_text && got == DescriptionLayout::kOld)) {
      ++right;
    } else if (got == DescriptionLayout::kUnclear) {
      ++unclear;
    } else {
      ++wrong;
      ADD_FAILURE() << what << ": taken for the other layout";
    }
  }
  std::string Text() const {
    return std::to_string(right) + " right, " + std::to_string(wrong) + " wrong, " +
           std::to_string(unclear) + " unclear";
  }
};

TEST(QlmemoLayoutRule, NeverTakesOneLayoutForTheOther) {
  std::mt19937 rng(18);
  Tally old_boards, old_whole_in_both, upgraded, used, few;
  const Order orders[] = {Order::kUpload, Order::kRandom, Order::kShared, Order::kSparse,
                          Order::kFront};
  std::vector<size_t> sizes;
  for (size_t n = 1; n <= 60; ++n) sizes.push_back(n);
  for (size_t n : {99u, 100u, 207u, 450u, 1000u, 2007u}) sizes.push_back(n);
  for (size_t records : sizes) {
    for (Order order : orders) {
      for (size_t described : {records / 2 + 1, records, records + records / 3}) {
        const std::string what = std::to_string(records) + " records, " +
                                 std::to_string(described) + " described, order " +
                                 std::to_string(int(order));
        Board old = OldBoard(rng, records, described, order);
        // Whole in both layouts: the boards the rule must read.
        Tally& t = records % 9 == 0 ? old_whole_in_both : old_boards;
        t.Add(Decide(old), DescriptionLayout::kOld, what);
        Board up = Upgrade(old);
        (up.pointers.size() < 8 ? few : upgraded)
            .Add(Decide(up), DescriptionLayout::kUpgraded, what + ", upgraded",
                 AnyText(up));
        size_t n = up.pointers.size();
        Board u = Use(rng, up, 1 + n / 10, n / 10, n / 10);
        (u.pointers.size() < 8 ? few : used)
            .Add(Decide(u), DescriptionLayout::kUpgraded, what + ", upgraded and used");
        Board heavy = Use(rng, up, n, n / 3, n / 3);
        (heavy.pointers.size() < 8 ? few : used)
            .Add(Decide(heavy), DescriptionLayout::kUpgraded, what + ", used heavily");
      }
    }
  }
  // What the README states of these boards, so that the rule cannot get
  // worse, nor the README's counts go stale, unseen.
  EXPECT_EQ(old_boards.all() + old_whole_in_both.all(), 990);
  EXPECT_EQ(old_whole_in_both.all(), 150);
  EXPECT_GE(old_boards.right + old_whole_in_both.right, 989);
  EXPECT_EQ(upgraded.all(), 851);
  EXPECT_GE(upgraded.right, 732);
  EXPECT_EQ(used.all(), 1784);
  EXPECT_GE(used.right, 1610);
  EXPECT_EQ(few.all(), 335);
  std::cout << "old boards: " << old_boards.Text() << "\n"
            << "old boards whole in both layouts: " << old_whole_in_both.Text() << "\n"
            << "clean upgrades: " << upgraded.Text() << "\n"
            << "upgraded and used: " << used.Text() << "\n"
            << "upgraded, under 8 descriptions: " << few.Text() << "\n";
}

// The boards the rule reads, as boards on the disk: one base whose entries
// hold the pointers. --check and the run agree on each, the run's own
// verdict both ways (RunCheckThenTool); a sample of the sizes above.
TEST(QlmemoLayoutRule, TheCheckAgreesWithTheRunOnGeneratedBoards) {
  std::mt19937 rng(18);
  const Order orders[] = {Order::kUpload, Order::kRandom, Order::kShared, Order::kSparse,
                          Order::kFront};
  int boards = 0;
  for (size_t records : {1u, 4u, 9u, 18u, 27u, 40u, 99u, 207u}) {
    for (Order order : orders) {
      Board old = OldBoard(rng, records, records, order);
      Board up = Upgrade(old);
      size_t n = up.pointers.size();
      Board used = Use(rng, up, 1 + n / 10, n / 10, n / 10);
      for (const Board* b : {&old, &up, &used}) {
        SCOPED_TRACE(std::to_string(records) + " records, order " +
                     std::to_string(int(order)) + ", board " + std::to_string(boards));
        std::string entries;
        for (int32_t p : b->pointers) entries += memo::testing::Entry(p);
        ::ql::testing::TempDir dir;
        ::ql::testing::WriteTree(dir.path(),
                                 {{"fbases.dat", memo::testing::FileBase("L")},
                                  {"L.DIR", entries},
                                  {"extended.dat", b->extended}});
        ::ql::testing::RunCheckThenTool(QLMEMO_EXE, dir.path());
        ++boards;
      }
    }
  }
  EXPECT_EQ(boards, 120);
}

// A board that must not be refused as upgraded: nine old records (1,836 bytes, also four
// nine-line ones), entries 0 to 3 in order, only record 0 with text. Both
// readings fit; the rule does not guess.
TEST(QlmemoLayoutRule, NineOldRecordsWithOneTextCannotBeToldApart) {
  std::mt19937 rng(1);
  Board b;
  b.extended =
      Record(rng, 2, old_extended::kLines) + std::string(8 * old_extended::kSize, '\0');
  b.pointers = {0, 1, 2, 3};
  EXPECT_EQ(Decide(b), DescriptionLayout::kUnclear);
}

}  // namespace
}  // namespace ql::memo
