// The rule that tells upgraded descriptions from old ones, tried on
// generated boards of many sizes and orders: old boards as the board writes
// them, their clean upgrades, and upgraded boards used afterwards (uploads,
// deletions, edits made by the new board). It never takes one layout for
// the other; how often it cannot tell is printed.
#include "qlmemo/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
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

// How an operator types descriptions, in hundredths of them: with no text
// at all, with every line used, with the first line left blank, with a
// blank line inside.
struct Style {
  int empty, full, blank_start, gap;
};
constexpr Style kStyles[] = {
    {5, 20, 0, 4},    // plain
    {3, 40, 10, 15},  // now and then airy
    {2, 10, 30, 40},  // blank lines everywhere
    {10, 60, 0, 0},   // one line or all of them
    {1, 30, 60, 20},  // a blank line first, as a heading's margin
};

bool Chance(std::mt19937& rng, int hundredths) {
  return static_cast<int>(rng() % 100) < hundredths;
}

// A description as `style` types it, in a record of `size` lines.
std::string Typed(std::mt19937& rng, size_t size, const Style& style) {
  std::vector<bool> text(size, false);
  if (!Chance(rng, style.empty)) {
    size_t lines = Chance(rng, style.full) ? size : 1 + rng() % size;
    for (size_t i = 0; i < lines; ++i) text[i] = true;
    if (Chance(rng, style.blank_start)) {
      text[0] = false;
      if (lines < size) text[lines] = true;
    }
    if (lines >= 3 && Chance(rng, style.gap)) text[1 + rng() % (lines - 2)] = false;
  }
  std::string rec;
  for (bool t : text) rec += Line(rng, t);
  return rec;
}

// An old board of `live` records of which `described` are pointed at, in
// `order`, typed in `style`, and after them `orphans` records that a removed
// base left behind.
Board TypedOldBoard(std::mt19937& rng, size_t live, size_t described, Order order,
                    const Style& style, size_t orphans) {
  // OldBoard's pointers in `order`; its records typed anew.
  Board b = OldBoard(rng, live, described, order);
  b.extended.clear();
  for (size_t r = 0; r < live + orphans; ++r)
    b.extended += Typed(rng, old_extended::kLines, style);
  return b;
}

// The new board at work, its operator typing in `style`.
Board TypedUse(std::mt19937& rng, Board b, const Style& style, size_t uploads,
               size_t deletions, size_t edits) {
  for (size_t i = 0; i < uploads; ++i) {
    auto at = b.pointers.begin() + long(rng() % (b.pointers.size() + 1));
    b.pointers.insert(at, static_cast<int32_t>(b.extended.size() / extended::kSize));
    b.extended += Typed(rng, extended::kLines, style);
  }
  for (size_t i = 0; i < deletions && b.pointers.size() > 1; ++i)
    b.pointers.erase(b.pointers.begin() + long(rng() % b.pointers.size()));
  for (size_t i = 0; i < edits && !b.pointers.empty(); ++i) {
    size_t r = size_t(b.pointers[rng() % b.pointers.size()]);
    b.extended.replace(r * extended::kSize, extended::kSize,
                       Typed(rng, extended::kLines, style));
  }
  return b;
}

// The new board stopped in an upload: its record cut after `kept` bytes,
// and the entry that names it written (`listed`) or not.
Board TornUpload(std::mt19937& rng, Board b, const Style& style, size_t kept,
                 bool listed) {
  const auto record = static_cast<int32_t>(b.extended.size() / extended::kSize);
  b.extended += Typed(rng, extended::kLines, style).substr(0, kept);
  if (listed)
    b.pointers.insert(b.pointers.begin() + long(rng() % (b.pointers.size() + 1)), record);
  return b;
}

// An entry written whose record never reached "extended.dat".
Board Dangling(std::mt19937& rng, Board b) {
  const auto record = static_cast<int32_t>(b.extended.size() / extended::kSize);
  b.pointers.insert(b.pointers.begin() + long(rng() % (b.pointers.size() + 1)), record);
  return b;
}

// What the run weighs, entry by entry, through the run's own WeighLanding
// over "extended.dat" in memory. `refused` for a pointer that the old
// reading cannot follow: the run refuses it (RefuseBadPointer).
struct Weighed {
  bool refused = false;
  LayoutEvidence evidence{0};
};

Weighed Weigh(const Board& b) {
  ::ql::testing::MemEnv env({{"extended.dat", b.extended}});
  RecordFile as_new(env, "extended.dat", extended::kSize);
  EXPECT_TRUE(as_new.Open().ok());
  Weighed w;
  w.evidence = LayoutEvidence(b.extended.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(b.extended.data());
  for (int32_t p : b.pointers) {
    if (size_t(p) * old_extended::kSize + old_extended::kSize > b.extended.size()) {
      w.refused = true;
      return w;
    }
    Stop weighed =
        WeighLanding(bytes + size_t(p) * old_extended::kSize, as_new, p, &w.evidence);
    EXPECT_FALSE(weighed.has_value()) << weighed->why().detail();
  }
  return w;
}

// kOld too for a board the run refuses by a pointer.
DescriptionLayout Decide(const Board& b) {
  Weighed w = Weigh(b);
  return w.refused ? DescriptionLayout::kOld : w.evidence.Decide();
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
  EXPECT_GE(old_boards.right + old_whole_in_both.right, 990);
  EXPECT_EQ(upgraded.all(), 851);
  EXPECT_GE(upgraded.right, 851);
  EXPECT_EQ(used.all(), 1784);
  EXPECT_GE(used.right, 1784);
  EXPECT_EQ(few.all(), 335);
  EXPECT_GE(few.right, 309);
  std::cout << "old boards: " << old_boards.Text() << "\n"
            << "old boards whole in both layouts: " << old_whole_in_both.Text() << "\n"
            << "clean upgrades: " << upgraded.Text() << "\n"
            << "upgraded and used: " << used.Text() << "\n"
            << "upgraded, under 8 descriptions: " << few.Text() << "\n";
}

// `b` on the disk in `dir`: one base, its directory file and extended.dat.
void WriteBoard(const std::filesystem::path& dir, const Board& b) {
  std::string entries;
  for (int32_t p : b.pointers) entries += memo::testing::Entry(p);
  ::ql::testing::WriteTree(dir, {{"fbases.dat", memo::testing::FileBase("L")},
                                 {"L.DIR", entries},
                                 {"extended.dat", b.extended}});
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
        ::ql::testing::TempDir dir;
        WriteBoard(dir.path(), *b);
        ::ql::testing::RunCheckThenTool(QLMEMO_EXE, dir.path());
        ++boards;
      }
    }
  }
  EXPECT_EQ(boards, 120);
}

// The same on boards of the shapes the rule weighs rather than takes for
// proof, each on the disk, with and without --old-layout: torn old boards,
// old ones with blank lines and orphans, upgraded ones torn in an upload
// or with an entry whose record never reached the file.
TEST(QlmemoLayoutRule, TheCheckAgreesWithTheRunOnBoardsOfEveryShape) {
  std::mt19937 rng(34);
  int boards = 0;
  for (size_t live : {2u, 9u, 27u, 60u}) {
    for (size_t s = 0; s < std::size(kStyles); ++s) {
      const Style& style = kStyles[s];
      Board old = TypedOldBoard(rng, live, live, Order::kRandom, style, live * 3 / 2);
      Board torn_old = old;
      torn_old.extended += std::string(100, 'x');
      Board up = Upgrade(old);
      Board used = TypedUse(rng, up, style, 1, 2, 0);
      Board torn = TornUpload(rng, used, style, 200, true);
      Board dangling = Dangling(rng, used);
      for (const Board* b : {&old, &torn_old, &torn, &dangling}) {
        for (bool old_layout : {false, true}) {
          SCOPED_TRACE(std::to_string(live) + " records, style " + std::to_string(s) +
                       ", board " + std::to_string(boards));
          ::ql::testing::TempDir dir;
          WriteBoard(dir.path(), *b);
          ::ql::testing::ToolResult r = ::ql::testing::RunCheckThenTool(
              QLMEMO_EXE, dir.path(),
              old_layout ? std::vector<std::string>{"--old-layout"}
                         : std::vector<std::string>{});
          // An upgraded board is never upgraded again; told it is old, only
          // one of a handful of descriptions, whose evidence leans neither
          // way, is.
          if ((b == &torn || b == &dangling) && (!old_layout || live > 2)) {
            EXPECT_NE(r.exit_status, 0) << r.err;
          }
          ++boards;
        }
      }
    }
  }
  EXPECT_EQ(boards, 160);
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

// The rule before it weighed signs, kept to measure the rule against on
// the same boards: a size not whole in nine-line records, or any pointer
// past their end, was proof of old data; otherwise a reading fitted when
// fewer than one landing in five misfitted, and with eight landings with
// text or more each way, the one that fitted alone decided.
DescriptionLayout EarlierRule(const LayoutEvidence& e, uint64_t bytes) {
  if (bytes % extended::kSize != 0 || e.outside() > 0) return DescriptionLayout::kOld;
  const uint64_t new_fits = e.fits_as_new(), new_misfits = e.misfits_as_new();
  const uint64_t old_fits = e.fits_as_old(), old_misfits = e.misfits_as_old();
  if (new_fits + new_misfits + old_fits + old_misfits == 0)
    return DescriptionLayout::kOld;
  if (new_fits + new_misfits < 8 || old_fits + old_misfits < 8)
    return DescriptionLayout::kUnclear;
  auto fits = [](uint64_t f, uint64_t m) { return f > 0 && m * 5 < f + m; };
  const bool as_new = fits(new_fits, new_misfits), as_old = fits(old_fits, old_misfits);
  if (as_new && !as_old) return DescriptionLayout::kUpgraded;
  if (as_old && !as_new) return DescriptionLayout::kOld;
  return DescriptionLayout::kUnclear;
}

// Of one kind of board: how many, and of them how many the rule took for the
// other layout or found unclear, now and before.
struct Outcomes {
  int boards = 0, wrong = 0, unclear = 0, earlier_wrong = 0, earlier_unclear = 0;
};

enum class Verdict { kRight, kWrong, kUnclear };

// Refused by a pointer (no board is converted then), or taken for old where
// no pointer lands on any text (converted again to the same descriptions),
// is right either way.
Verdict Judge(DescriptionLayout got, DescriptionLayout expected, const Weighed& w) {
  if (w.refused || got == expected) return Verdict::kRight;
  if (got == DescriptionLayout::kUnclear) return Verdict::kUnclear;
  const LayoutEvidence& e = w.evidence;
  const bool landed_on_text =
      e.fits_as_new() + e.misfits_as_new() + e.fits_as_old() + e.misfits_as_old() > 0;
  if (got == DescriptionLayout::kOld && !landed_on_text) return Verdict::kRight;
  return Verdict::kWrong;
}

// Boards as operators type them (kStyles) and leave them: old boards with
// blank lines first or inside, orphan records at the end so that every live
// pointer lies in the first four ninths of the file, torn at the end; their
// upgrades, clean, used lightly and heavily, torn in an upload, with an
// entry whose record never reached the file. No board is taken for the
// other layout; the unclear ones are counted, with the earlier rule's
// counts on the same boards beside them (docs/design.md states both).
TEST(QlmemoLayoutRule, NeverTakesOneLayoutForTheOtherOnBoardsOfEveryShape) {
  std::mt19937 rng(33);
  std::map<std::string, Outcomes> kinds;
  auto weigh = [&kinds](const std::string& kind, const Board& b, bool upgraded,
                        const std::string& what) {
    const DescriptionLayout expected =
        upgraded ? DescriptionLayout::kUpgraded : DescriptionLayout::kOld;
    const Weighed w = Weigh(b);
    Outcomes& o = kinds[(b.pointers.size() < 8 ? "~" : "") + kind];
    ++o.boards;
    switch (Judge(w.evidence.Decide(), expected, w)) {
      case Verdict::kWrong:
        ++o.wrong;
        ADD_FAILURE() << kind << ", " << what
                      << ": taken for the other layout: " << w.evidence.Why();
        break;
      case Verdict::kUnclear:
        ++o.unclear;
        break;
      case Verdict::kRight:
        break;
    }
    switch (Judge(EarlierRule(w.evidence, b.extended.size()), expected, w)) {
      case Verdict::kWrong:
        ++o.earlier_wrong;
        break;
      case Verdict::kUnclear:
        ++o.earlier_unclear;
        break;
      case Verdict::kRight:
        break;
    }
  };
  const Order orders[] = {Order::kUpload, Order::kRandom, Order::kShared, Order::kSparse,
                          Order::kFront};
  std::vector<size_t> sizes;
  for (size_t n = 1; n <= 40; ++n) sizes.push_back(n);
  for (size_t n : {45u, 60u, 80u, 100u, 150u, 207u, 300u, 450u, 1000u})
    sizes.push_back(n);
  for (size_t live : sizes) {
    for (Order order : orders) {
      for (size_t s = 0; s < std::size(kStyles); ++s) {
        const Style& style = kStyles[s];
        for (size_t orphans : {size_t{0}, live / 4, live * 3 / 2}) {
          const size_t described =
              std::vector<size_t>{live / 2 + 1, live, live + live / 3}[rng() % 3];
          const std::string what =
              std::to_string(live) + " records, " + std::to_string(described) +
              " described, order " + std::to_string(int(order)) + ", style " +
              std::to_string(s) + ", " + std::to_string(orphans) + " orphans";
          Board old = TypedOldBoard(rng, live, described, order, style, orphans);
          const bool airy = style.blank_start + style.gap >= 50;
          weigh(orphans > live ? "old, orphans at the end: live pointers in the first 4/9"
                : airy         ? "old, blank lines first or inside"
                               : "old",
                old, false, what);
          if (rng() % 10 == 0) {
            Board torn = old;
            torn.extended += Typed(rng, old_extended::kLines, style)
                                 .substr(0, 1 + rng() % (old_extended::kSize - 1));
            weigh("old, torn at the end", torn, false, what + ", torn");
          }
          const Board up = Upgrade(old);
          const size_t n = up.pointers.size();
          const Style& typed_since = kStyles[rng() % std::size(kStyles)];
          weigh("upgraded", up, true, what + ", upgraded");
          Board light = TypedUse(rng, up, typed_since, 1 + n / 10, n / 10, n / 10);
          weigh("upgraded and used", light, true, what + ", used");
          weigh("upgraded and used heavily",
                TypedUse(rng, up, typed_since, n, n / 3, n / 3), true,
                what + ", used heavily");
          Board once = TypedUse(rng, up, typed_since, 1, 2, 0);
          weigh("upgraded, used, torn in an upload after 200 bytes",
                TornUpload(rng, once, typed_since, 200, rng() % 2 == 0), true,
                what + ", torn after 200 bytes");
          // Drawn one after the other: the order in which a call's
          // arguments are worked out differs from one processor to another.
          const size_t torn_at = 1 + rng() % (extended::kSize - 1);
          const bool listed = rng() % 2 == 0;
          weigh("upgraded, used, torn in an upload anywhere",
                TornUpload(rng, light, typed_since, torn_at, listed), true,
                what + ", torn");
          weigh("upgraded, used, one entry whose record never reached the file",
                Dangling(rng, once), true, what + ", dangling");
        }
      }
    }
  }
  Outcomes old, upgraded;
  std::printf("%-64s %6s %6s %8s %14s %16s\n", "boards (~: under 8 descriptions)",
              "count", "wrong", "unclear", "earlier wrong", "earlier unclear");
  for (const auto& [kind, o] : kinds) {
    std::printf("%-64s %6d %6d %8d %14d %16d\n", kind.c_str(), o.boards, o.wrong,
                o.unclear, o.earlier_wrong, o.earlier_unclear);
    Outcomes& sum = kind.find("upgraded") != std::string::npos ? upgraded : old;
    sum.boards += o.boards;
    sum.unclear += o.unclear;
    sum.earlier_wrong += o.earlier_wrong;
    sum.earlier_unclear += o.earlier_unclear;
  }
  // What docs/design.md states of these boards, so that the rule cannot get
  // worse, nor the counts there go stale, unseen.
  EXPECT_EQ(old.boards, 4028);
  EXPECT_EQ(upgraded.boards, 22050);
  EXPECT_LE(old.unclear, 46);
  EXPECT_LE(upgraded.unclear, 1493);
  EXPECT_EQ(old.earlier_wrong, 0);
  EXPECT_EQ(old.earlier_unclear, 95);
  EXPECT_EQ(upgraded.earlier_wrong, 11008);
  EXPECT_EQ(upgraded.earlier_unclear, 7301);
}

}  // namespace
}  // namespace ql::memo
