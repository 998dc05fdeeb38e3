// make_board: writes a synthetic DATA directory to time qlmemo and qluser on.
//
//   make_board memo DIR --bases B --entries E [--order O] [--seed S]
//   make_board user DIR --users U [--seed S]
//   make_board demo DIR
//
// memo writes "fbases.dat", one directory file of E entries for each of the B
// bases and "extended.dat"; user writes "USERS.DAT" with U old records; demo
// writes a small readable board with both. The same arguments always give the
// same bytes. What was written is printed as key=value lines.
//
// --order says how the description pointers run through "extended.dat":
// "upload" (the default) as the records were written, "random" in an order
// shuffled across the whole board, as after an operator sorted every
// directory file, or "mixed": mostly in upload order, with some runs of
// entries sorted among themselves.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/le.h"
#include "common/short_string.h"
#include "qlmemo/records.h"
#include "qluser/records.h"

namespace {

namespace fb = ql::memo::file_base;
namespace de = ql::memo::dir_entry;
namespace dl = ql::memo::desc_line;
namespace ox = ql::memo::old_extended;
namespace ou = ql::user::old_user;
namespace us = ql::user;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "make_board: %s\n", what.c_str());
  std::exit(1);
}

// splitmix64: small, fast and the same everywhere.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number in [0, n).
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(((Next() >> 32) * n) >> 32); }
  uint32_t Between(uint32_t low, uint32_t high) { return low + Below(high - low + 1); }
  // True `per_thousand` times in a thousand.
  bool Chance(uint32_t per_thousand) { return Below(1000) < per_thousand; }
  void Fill(uint8_t* p, size_t n) {
    while (n > 0) {
      uint64_t v = Next();
      size_t k = n < 8 ? n : 8;
      std::memcpy(p, &v, k);
      p += k;
      n -= k;
    }
  }
  template <size_t N>
  const char* Pick(const char* const (&list)[N]) {
    return list[Below(static_cast<uint32_t>(N))];
  }

 private:
  uint64_t state_;
};

// A file written through one large buffer: a system call per megabyte.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path), buf_(1 << 20) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) Fail(path + ": " + std::strerror(errno));
    std::setvbuf(file_, buf_.data(), _IOFBF, buf_.size());
  }
  ~Output() {
    if (std::fclose(file_) != 0) Fail(path_ + ": " + std::strerror(errno));
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(const uint8_t* data, size_t n) {
    if (std::fwrite(data, 1, n, file_) != n) Fail(path_ + ": " + std::strerror(errno));
  }

 private:
  std::string path_;
  std::vector<char> buf_;
  std::FILE* file_;
};

void MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    Fail(path + ": " + std::strerror(errno));
  }
}

void PutText(uint8_t* rec, size_t offset, size_t capacity, std::string_view text) {
  ql::PutShortString(rec + offset, capacity, text);
}

// ---------------------------------------------------------------------------
// File areas

struct Base {
  std::string title;
  std::string dir_name;
  std::string dir_path;
  bool dir_in_path = false;
};

struct Entry {
  std::string file_name;  // empty: a made-up name
  int32_t pointer = -1;   // old extended record, -1 for none
};

struct MemoCounts {
  uint64_t entries = 0;
  uint64_t described = 0;  // entries with a pointer
  uint64_t shared = 0;     // entries pointing at a record an earlier entry uses
  uint64_t old_records = 0;
};

enum class Order { kUpload, kRandom, kMixed };

// Shuffles the pointers within some runs of entries, as when an operator
// sorted part of a directory file by name: about one run in eight, of 16 to
// 2048 entries.
void SortSomeRuns(std::vector<Entry>& entries, Rng& rng) {
  size_t at = 0;
  while (at < entries.size()) {
    size_t run = std::min<size_t>(rng.Between(16, 2048), entries.size() - at);
    if (rng.Chance(125)) {
      for (size_t i = run; i > 1; --i) {
        size_t j = rng.Below(static_cast<uint32_t>(i));
        std::swap(entries[at + i - 1].pointer, entries[at + j].pointer);
      }
    }
    at += run;
  }
}

// A random permutation of [0, n).
std::vector<int32_t> Permutation(uint64_t n, Rng& rng) {
  std::vector<int32_t> order(static_cast<size_t>(n));
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  for (size_t i = order.size(); i > 1; --i) {
    std::swap(order[i - 1], order[rng.Below(static_cast<uint32_t>(i))]);
  }
  return order;
}

// Points every described entry of the directory file at `path` at
// record new_number[old pointer] instead: records shared stay shared.
void RenumberPointers(const std::string& path, const std::vector<int32_t>& new_number) {
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  if (file == nullptr) Fail(path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t chunk[1 << 16];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  for (size_t at = 0; at + de::kSize <= bytes.size(); at += de::kSize) {
    int32_t pointer = ql::GetLongint(bytes.data() + at, de::kDescPointer);
    if (pointer >= 0) {
      ql::PutLongint(bytes.data() + at, de::kDescPointer,
                     new_number[static_cast<size_t>(pointer)]);
    }
  }
  std::rewind(file);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    Fail(path + ": " + std::strerror(errno));
  }
}

void WriteFileBases(const std::string& dir, const std::vector<Base>& bases, Rng& rng) {
  Output out(dir + "/" + ql::memo::kFileBasesName);
  uint8_t rec[fb::kSize];
  for (const Base& base : bases) {
    // The bytes that only the board reads are left as noise.
    rng.Fill(rec, sizeof rec);
    PutText(rec, 0, 40, base.title);
    PutText(rec, fb::kDirName, fb::kDirNameCapacity, base.dir_name);
    PutText(rec, fb::kDirPath, fb::kDirPathCapacity, base.dir_path);
    rec[fb::kFlags] = static_cast<uint8_t>(rec[fb::kFlags] & ~fb::kDirInPath);
    if (base.dir_in_path) rec[fb::kFlags] |= fb::kDirInPath;
    out.Write(rec, sizeof rec);
  }
}

std::string DirFilePath(const std::string& dir, const Base& base) {
  std::string path = dir + "/";
  if (base.dir_in_path) path += base.dir_path;
  return path + base.dir_name + ql::memo::kDirFileSuffix;
}

void WriteDirFile(const std::string& path, const std::vector<Entry>& entries,
                  uint64_t first_file, Rng& rng) {
  Output out(path);
  uint8_t rec[de::kSize];
  static const char* const kExtensions[] = {".ZIP", ".ARJ", ".LZH",
                                            ".EXE", ".TXT", ".GIF"};
  for (size_t i = 0; i < entries.size(); ++i) {
    rng.Fill(rec, sizeof rec);
    std::string name = entries[i].file_name;
    if (name.empty()) {
      char digits[16];
      std::snprintf(digits, sizeof digits, "F%07llu",
                    static_cast<unsigned long long>((first_file + i) % 10000000));
      name = std::string(digits) + rng.Pick(kExtensions);
    }
    PutText(rec, 0, 12, name);
    ql::PutLongint(rec, de::kDescPointer, entries[i].pointer);
    out.Write(rec, sizeof rec);
  }
}

// Lines of description text, drawn from a pool made once.
class LinePool {
 public:
  explicit LinePool(Rng& rng) {
    static const char* const kWords[] = {
        "the",       "best",     "utility",    "for",    "your",     "files",
        "with",      "new",      "version",    "fixes",  "game",     "arcade",
        "shareware", "demo",     "registered", "editor", "text",     "viewer",
        "graphics",  "sound",    "driver",     "modem",  "terminal", "program",
        "archive",   "compress", "fast",       "small",  "menu",     "system",
        "door",      "board",    "players",    "levels", "support",  "mouse",
        "VGA",       "EGA",      "CGA",        "and",    "of",       "a",
        "to",        "in",       "is",         "full",   "source",   "included",
        "color",     "printer",  "disk",       "tools",  "backup",   "virus",
        "scanner",   "update",   "1.0",        "2.1",    "3.5",      "Beta",
        "FREE!",     "***",      "--",         "w/docs", "req.",     "286+",
        "386",       "640K",     "EMS"};
    for (size_t i = 0; i < kPoolSize; ++i) {
      size_t target = rng.Between(8, dl::kCapacity);
      std::string line;
      while (line.size() < target) {
        std::string_view word = rng.Pick(kWords);
        if (!line.empty()) line += ' ';
        line += word;
      }
      line.resize(std::min(line.size(), dl::kCapacity));
      // Now and then a character of the upper half of the code page.
      if (rng.Chance(50)) line[rng.Below(static_cast<uint32_t>(line.size()))] = '\xB0';
      lines_.push_back(line);
    }
  }
  const std::string& Pick(Rng& rng) { return lines_[rng.Below(kPoolSize)]; }

 private:
  static constexpr uint32_t kPoolSize = 4096;
  std::vector<std::string> lines_;
};

// Stores `text` as old line `line` of `rec`. Only the length byte and the
// text are written: what lay past the length stays, as the board left it.
void PutOldLine(uint8_t* rec, size_t line, std::string_view text) {
  uint8_t* field = rec + line * dl::kSize;
  field[0] = static_cast<uint8_t>(text.size());
  std::memcpy(field + 1, text.data(), text.size());
}

void WriteOldRecord(Output& out, uint8_t* rec, LinePool& pool, Rng& rng) {
  size_t lines = 1 + rng.Below(ox::kLines);
  if (rng.Chance(10)) lines = 0;
  for (size_t line = 0; line < ox::kLines; ++line) {
    if (line < lines) {
      PutOldLine(rec, line, pool.Pick(rng));
    } else {
      rec[line * dl::kSize] = 0;
    }
  }
  // A length byte above 50, as a damaged record has it.
  if (rng.Chance(2)) {
    size_t line = rng.Below(ox::kLines);
    std::memset(rec + line * dl::kSize + 1, 'X', dl::kCapacity);
    rec[line * dl::kSize] = static_cast<uint8_t>(rng.Between(dl::kCapacity + 1, 255));
  }
  out.Write(rec, ox::kSize);
}

void WriteExtended(const std::string& dir, uint64_t records, Rng& rng) {
  Output out(dir + "/" + ql::memo::kExtendedName);
  LinePool pool(rng);
  uint8_t rec[ox::kSize] = {};
  for (uint64_t i = 0; i < records; ++i) WriteOldRecord(out, rec, pool, rng);
}

// The pointers of one base's entries, in upload order: most entries get the
// next old record, some none, some share a record with an earlier entry, a
// few old records belong to no entry, and neighbours are now and then
// swapped, as a re-sorted base has them.
void AssignPointers(std::vector<Entry>& entries, MemoCounts& counts, Rng& rng) {
  int32_t last = -1;
  for (Entry& entry : entries) {
    uint32_t roll = rng.Below(1000);
    if (roll < 100) {
      entry.pointer = -1;
    } else if (roll < 115 && last >= 0) {
      entry.pointer = last;
      ++counts.shared;
    } else if (roll < 120 && counts.old_records > 0) {
      entry.pointer =
          static_cast<int32_t>(rng.Below(static_cast<uint32_t>(counts.old_records)));
      ++counts.shared;
    } else {
      if (rng.Chance(10)) ++counts.old_records;  // an orphan record
      entry.pointer = static_cast<int32_t>(counts.old_records++);
    }
    if (entry.pointer >= 0) {
      last = entry.pointer;
      ++counts.described;
    }
    ++counts.entries;
  }
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    if (entries[i].pointer >= 0 && entries[i + 1].pointer >= 0 && rng.Chance(20)) {
      std::swap(entries[i].pointer, entries[i + 1].pointer);
    }
  }
}

void PrintMemoCounts(size_t bases, const MemoCounts& counts) {
  std::printf("bases=%zu\nentries=%llu\ndescribed=%llu\nshared=%llu\nold_records=%llu\n",
              bases, static_cast<unsigned long long>(counts.entries),
              static_cast<unsigned long long>(counts.described),
              static_cast<unsigned long long>(counts.shared),
              static_cast<unsigned long long>(counts.old_records));
}

void MakeMemoBoard(const std::string& dir, uint32_t base_count, uint32_t per_base,
                   Order order, uint64_t seed) {
  Rng rng(seed);
  // The order has its own numbers, so that the rest of a board is the same
  // bytes whatever its order.
  Rng order_rng(seed ^ 0x5EED0F0DE5ULL);
  std::vector<Base> bases;
  for (uint32_t b = 0; b < base_count; ++b) {
    char name[16];
    std::snprintf(name, sizeof name, "AREA%04u", (b + 1) % 10000);
    Base base;
    base.title = "File area " + std::to_string(b + 1);
    base.dir_name = name;
    // Every tenth base keeps its directory file beside its files.
    base.dir_in_path = b % 10 == 9;
    base.dir_path = base.dir_in_path ? "AREAS/" : "FILES/" + base.dir_name + "/";
    bases.push_back(base);
  }
  MakeDir(dir);
  MakeDir(dir + "/AREAS");
  WriteFileBases(dir, bases, rng);
  MemoCounts counts;
  std::vector<Entry> entries(per_base);
  for (const Base& base : bases) {
    AssignPointers(entries, counts, rng);
    if (order == Order::kMixed) SortSomeRuns(entries, order_rng);
    WriteDirFile(DirFilePath(dir, base), entries, counts.entries - per_base, rng);
  }
  if (order == Order::kRandom) {
    std::vector<int32_t> new_number = Permutation(counts.old_records, order_rng);
    for (const Base& base : bases) RenumberPointers(DirFilePath(dir, base), new_number);
  }
  WriteExtended(dir, counts.old_records, rng);
  PrintMemoCounts(bases.size(), counts);
}

// ---------------------------------------------------------------------------
// Users

const char* const kFirstNames[] = {"John",  "Mary",  "David", "Susan", "Mike",  "Linda",
                                   "Steve", "Karen", "Paul",  "Lisa",  "Mark",  "Nancy",
                                   "Jim",   "Carol", "Tom",   "Donna", "Bob",   "Sandra",
                                   "Gary",  "Ruth",  "Frank", "Ann",   "Larry", "Betty"};
const char* const kLastNames[] = {"Smith",  "Johnson", "Williams", "Brown",  "Jones",
                                  "Miller", "Davis",   "Wilson",   "Moore",  "Taylor",
                                  "Thomas", "Jackson", "White",    "Harris", "Martin",
                                  "Garcia", "Clark",   "Lewis",    "Walker", "Hall"};
const char* const kHandles[] = {"Night Owl", "Byte Rider", "Cyber Wolf", "Data Ghost",
                                "Modem Man", "Dark Star",  "Phreak",     "Zero Cool",
                                "Blue Moon", "Iron Fist",  "Sysop Jr",   "Lone Coder"};
const char* const kStreets[] = {"Oak St",  "Main St",  "Elm Ave",   "Maple Dr",
                                "Pine Rd", "Cedar Ln", "Park Blvd", "Lake Way"};
const char* const kCities[] = {"Springfield, IL", "Riverside, CA", "Fairview, TX",
                               "Franklin, TN",    "Clinton, IA",   "Greenville, SC",
                               "Madison, WI",     "Salem, OR"};
const char* const kComputers[] = {"IBM PC", "XT",    "AT 286",   "386SX", "386DX",
                                  "486DX",  "Amiga", "Atari ST", "Mac"};
const char* const kNotes[] = {"",
                              "",
                              "",
                              "Good caller",
                              "Uploads a lot",
                              "Asked for access",
                              "Verified by phone",
                              "Lives nearby"};
const char* const kProtocols[] = {"Zmodem", "Xmodem", "Ymodem", "Kermit",
                                  "ANSI",   "ASCII",  "RIP",    "Avatar"};

std::string DateText(Rng& rng) {
  // Mostly well-formed MM/DD/YY dates; now and then an empty or odd text.
  uint32_t roll = rng.Below(1000);
  if (roll < 10) return "";
  if (roll < 13) return "00/00/00";
  if (roll < 15) return "1/5/95";
  char text[16];
  std::snprintf(text, sizeof text, "%02u/%02u/%02u", rng.Between(1, 12),
                rng.Between(1, 28), rng.Between(85, 99));
  return text;
}

void FillUser(uint8_t* rec, uint64_t number, Rng& rng) {
  // Bytes that the conversion never reads are noise, as old fields were.
  rng.Fill(rec, ou::kSize);
  std::string name = std::string(rng.Pick(kFirstNames)) + " " + rng.Pick(kLastNames);
  PutText(rec, ou::kText1, us::kText1Capacity, name);
  if (rng.Chance(1)) rec[ou::kText1] = 40;  // a length byte above the capacity
  std::string handle =
      std::string(rng.Pick(kHandles)) + " " + std::to_string(number % 1000);
  PutText(rec, ou::kText2, us::kText2Capacity, handle);

  std::string password(rng.Between(4, 12), 'A');
  for (char& c : password) c = static_cast<char>('A' + rng.Below(26));
  PutText(rec, ou::kHashedText, ou::kHashedTextCapacity, password);

  char phone[16];
  std::snprintf(phone, sizeof phone, "%03u-%03u-%04u", rng.Between(200, 999),
                rng.Between(200, 999), rng.Below(10000));
  PutText(rec, ou::kText6, us::kText6Capacity, phone);

  PutText(rec, ou::kDate1, ou::kDateTextCapacity, DateText(rng));
  PutText(rec, ou::kDate2, ou::kDateTextCapacity, DateText(rng));
  PutText(rec, ou::kDate3, ou::kDateTextCapacity, DateText(rng));

  std::string street = std::to_string(rng.Between(1, 9999)) + " " + rng.Pick(kStreets);
  PutText(rec, ou::kText3, us::kText3Capacity, street);
  PutText(rec, ou::kText4, us::kText4Capacity, rng.Pick(kCities));
  PutText(rec, ou::kText5, us::kText5Capacity, rng.Pick(kComputers));
  PutText(rec, ou::kText7, us::kText7Capacity, rng.Pick(kNotes));
  PutText(rec, ou::kText8, us::kText8Capacity, rng.Pick(kProtocols));
  PutText(rec, ou::kText9, us::kText9Capacity, rng.Pick(kProtocols));

  // Counters and levels with plausible ranges; the blocks and sets stay noise.
  ql::PutWord(rec, ou::kWord1, static_cast<uint16_t>(rng.Between(10, 255)));
  rec[ou::kByte1] = static_cast<uint8_t>(rng.Below(60));
  ql::PutLongint(rec, ou::kLong1, static_cast<int32_t>(rng.Below(5000)));
  ql::PutLongint(rec, ou::kLong2, static_cast<int32_t>(rng.Below(100000)));
  ql::PutLongint(rec, ou::kLong3, static_cast<int32_t>(rng.Below(20000000)));
  ql::PutWord(rec, ou::kWord2, static_cast<uint16_t>(rng.Below(2000)));
  ql::PutWord(rec, ou::kWord3, static_cast<uint16_t>(rng.Below(2000)));
  for (size_t i = 0; i < us::kWord4To13Count; ++i) {
    ql::PutWord(rec, ou::kWord4 + 2 * i, static_cast<uint16_t>(rng.Below(65536)));
  }
  ql::PutLongint(rec, ou::kLong4, static_cast<int32_t>(rng.Below(1000000)));
  ql::PutLongint(rec, ou::kLong5, static_cast<int32_t>(rng.Below(1000000)));
  ql::PutLongint(rec, ou::kLong6, static_cast<int32_t>(rng.Below(1000000)));
  ql::PutLongint(rec, ou::kLong7, -static_cast<int32_t>(rng.Below(2)));
  ql::PutWord(rec, ou::kWord14, static_cast<uint16_t>(rng.Below(1440)));
  ql::PutWord(rec, ou::kLong8, static_cast<uint16_t>(rng.Below(65536)));
}

void MakeUserBoard(const std::string& dir, uint64_t users, uint64_t seed) {
  Rng rng(seed ^ 0x5553455253ULL);
  MakeDir(dir);
  Output out(dir + "/" + ql::user::kUsersName);
  uint8_t rec[ou::kSize];
  for (uint64_t i = 0; i < users; ++i) {
    FillUser(rec, i, rng);
    out.Write(rec, sizeof rec);
  }
  std::printf("users=%llu\n", static_cast<unsigned long long>(users));
}

// ---------------------------------------------------------------------------
// Demo

void MakeDemoBoard(const std::string& dir) {
  Rng rng(1);
  std::vector<Base> bases = {
      {"General files", "GENERAL", "FILES/GENERAL/", false},
      {"New uploads", "UPLOADS", "FILES/UPLOADS/", false},
      {"Games", "GAMES", "GAMES/", true},
  };
  std::vector<std::vector<Entry>> entries = {
      {{"EDITOR12.ZIP", 0}, {"README.TXT", -1}, {"BACKUP3.ARJ", 1}, {"CALC.ZIP", 2}},
      {{"NEWS0193.TXT", 3}, {"SCAN.ZIP", 4}, {"SCAN2.ZIP", 4}, {"LOGO.GIF", -1}},
      {{"CHESS.ZIP", 5}, {"MAZE.ZIP", 7}, {"TETRA.ZIP", 6}},
  };
  static const char* const kDescriptions[][4] = {
      {"Small full-screen text editor", "Mouse support, 640K", "", ""},
      {"Disk backup tool", "Writes to floppies or tape", "With docs", ""},
      {"Pop-up calculator", "", "", ""},
      {"Board news for January", "", "", ""},
      {"Virus scanner, new version", "Checks memory and all drives", "Shareware", ""},
      {"Chess game", "Two players or against the computer", "VGA or EGA", "Free"},
      {"Falling blocks arcade game", "Ten levels", "", ""},
      {"Maze game", "Random mazes, any size", "CGA", ""},
      {"Old record that no file uses", "", "", ""},
  };
  MakeDir(dir);
  MakeDir(dir + "/GAMES");
  WriteFileBases(dir, bases, rng);
  for (size_t b = 0; b < bases.size(); ++b) {
    WriteDirFile(DirFilePath(dir, bases[b]), entries[b], 0, rng);
  }
  {
    Output out(dir + "/" + ql::memo::kExtendedName);
    for (const auto& lines : kDescriptions) {
      uint8_t rec[ox::kSize] = {};
      for (size_t line = 0; line < ox::kLines; ++line) PutOldLine(rec, line, lines[line]);
      out.Write(rec, sizeof rec);
    }
  }
  {
    Output out(dir + "/" + ql::user::kUsersName);
    uint8_t rec[ou::kSize];
    for (uint64_t i = 0; i < 4; ++i) {
      FillUser(rec, i, rng);
      out.Write(rec, sizeof rec);
    }
  }
  std::printf("bases=3\nentries=11\ndescribed=9\nshared=1\nold_records=9\nusers=4\n");
}

// ---------------------------------------------------------------------------

[[noreturn]] void Usage() {
  Fail(
      "usage:\n"
      "  make_board memo DIR --bases B --entries E [--order upload|random|mixed]\n"
      "                     [--seed S]\n"
      "  make_board user DIR --users U [--seed S]\n"
      "  make_board demo DIR");
}

uint64_t Number(const char* text, uint64_t max) {
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value > max) {
    Fail(std::string("bad number: ") + text);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Usage();
  std::string mode = argv[1];
  std::string dir = argv[2];
  uint64_t bases = 0, entries = 0, users = 0, seed = 1;
  Order order = Order::kUpload;
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) Usage();
    std::string flag = argv[i];
    if (flag == "--bases") {
      bases = Number(argv[i + 1], 9999);
    } else if (flag == "--entries") {
      entries = Number(argv[i + 1], 10000000);
    } else if (flag == "--users") {
      users = Number(argv[i + 1], 100000000);
    } else if (flag == "--order") {
      std::string name = argv[i + 1];
      if (name == "upload") {
        order = Order::kUpload;
      } else if (name == "random") {
        order = Order::kRandom;
      } else if (name == "mixed") {
        order = Order::kMixed;
      } else {
        Usage();
      }
    } else if (flag == "--seed") {
      seed = Number(argv[i + 1], UINT64_MAX);
    } else {
      Usage();
    }
  }
  if (mode == "memo") {
    // Record numbers must stay within a longint.
    if (bases * entries * 11 / 10 + 1 > INT32_MAX) Fail("too many entries");
    MakeMemoBoard(dir, static_cast<uint32_t>(bases), static_cast<uint32_t>(entries),
                  order, seed);
  } else if (mode == "user") {
    MakeUserBoard(dir, users, seed);
  } else if (mode == "demo") {
    MakeDemoBoard(dir);
  } else {
    Usage();
  }
  return 0;
}
