// Building small boards for the description upgrader's tests, record by
// record, with the layouts the tool itself uses.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/short_string.h"
#include "qlmemo/records.h"
#include "tests/support/tool_run.h"

namespace ql::memo::testing {

// The texts the upgrader prints, line ends included.
inline const std::string kBanner =
    "QLMEMO - Upgrades Quorlane to the new 10 line description format.\r\n\r\n";
inline const std::string kConverting =
    "Converting old descriptions to FILE_ID.DIZ compatable\r\n";
inline const std::string kCompleted = "Processing Completed ";
inline const std::string kNotDataDirectory = "Must Run in Quorlane DATA directory\r\n";
inline const std::string kResumed =
    kBanner + "Completing an interrupted upgrade\r\n" + kCompleted;

// A file's bytes, as the record functions take them.
inline const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

inline std::string DirLine(const std::string& name) {
  return "Directory Name is " + name + "\r\n";
}

inline std::string FileBase(const std::string& dir_name, const std::string& dir_path = "",
                            uint8_t flags = 0) {
  std::string rec(file_base::kSize, '\0');
  // Bytes the upgrade never looks at, so that a changed one shows.
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<char>(0xA0 + i % 7);
  auto* bytes = reinterpret_cast<uint8_t*>(rec.data());
  std::memset(bytes + file_base::kDirName, 0, file_base::kDirNameCapacity + 1);
  PutShortString(bytes + file_base::kDirName, file_base::kDirNameCapacity, dir_name);
  bytes[file_base::kDirPath] = static_cast<uint8_t>(dir_path.size());
  std::memcpy(bytes + file_base::kDirPath + 1, dir_path.data(), dir_path.size());
  bytes[file_base::kFlags] = flags;
  return rec;
}

// An entry with description pointer `pointer`; `tag` fills the other bytes.
inline std::string Entry(int32_t pointer, uint8_t tag = 1) {
  std::string rec(dir_entry::kSize, '\0');
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<char>(tag * 31 + i);
  PutLongint(reinterpret_cast<uint8_t*>(rec.data()), dir_entry::kDescPointer, pointer);
  return rec;
}

inline int32_t PointerOf(const std::string& dir_file, size_t entry) {
  return GetLongint(reinterpret_cast<const uint8_t*>(dir_file.data()),
                    entry * dir_entry::kSize + dir_entry::kDescPointer);
}

// A raw description line: `length` as the length byte, then `text`, then
// `junk` bytes up to the line's end.
inline std::string Line(const std::string& text, int length = -1, char junk = '\0') {
  std::string line(desc_line::kSize, junk);
  line[0] = static_cast<char>(length < 0 ? static_cast<int>(text.size()) : length);
  line.replace(1, text.size(), text);
  return line.substr(0, desc_line::kSize);
}

inline std::string OldRecord(const std::vector<std::string>& lines) {
  std::string rec;
  for (size_t i = 0; i < old_extended::kLines; ++i) {
    rec += i < lines.size() ? lines[i] : Line("");
  }
  return rec;
}

// The nine-line record the upgrade must make of `lines` (clean texts).
inline std::string NewRecord(const std::vector<std::string>& texts) {
  std::string rec;
  for (size_t i = 0; i < extended::kLines; ++i)
    rec += Line(i < texts.size() ? texts[i] : "");
  return rec;
}

// "extptr.bak" as the upgrade keeps it: the old pointer of each new record.
inline std::string OldPointers(const std::vector<int32_t>& pointers) {
  std::string file;
  for (int32_t pointer : pointers) {
    uint8_t bytes[4];
    PutLongint(bytes, 0, pointer);
    file.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  return file;
}

inline std::string Cat(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& p : parts) all += p;
  return all;
}

// Three bases, one of them in a subdirectory, shared and missing pointers,
// more entries in one file than in one buffer of the others.
inline ::ql::testing::Tree SmallBoard() {
  std::string general;
  for (int i = 0; i < 40; ++i)
    general += Entry(i % 7 == 3 ? -1 : i % 5, static_cast<uint8_t>(i));
  return {
      {"fbases.dat",
       FileBase("GENERAL") + FileBase("EMPTY") + FileBase("Uploads", "AREAS\\", 4)},
      {"GENERAL.DIR", general},
      {"EMPTY.DIR", ""},
      {"AREAS/UPLOADS.DIR", Entry(4, 1) + Entry(-1, 2) + Entry(0, 3)},
      {"AREAS/", ""},
      {"extended.dat", Cat({OldRecord({Line("a")}), OldRecord({Line("b"), Line("bb")}),
                            OldRecord({Line("c")}), OldRecord({Line("d")}),
                            OldRecord({Line("e", 70, 'q')})})},
  };
}

// SmallBoard with a base whose directory file and descriptions each fill
// more than one buffer of the record files: a stop can then find a
// directory file part re-pointed, and reads by pointer jump back across a
// buffer's edge.
inline ::ql::testing::Tree LargeBoard() {
  ::ql::testing::Tree board = SmallBoard();
  constexpr int kEntries = 2500;
  std::string& old_ext = board["extended.dat"];
  const int32_t first = static_cast<int32_t>(old_ext.size() / old_extended::kSize);
  std::string big;
  for (int i = 0; i < kEntries; ++i) {
    int32_t pointer = first + i;
    if (i % 11 == 5) pointer = -1;
    if (i % 97 == 50) pointer = first + i / 3;  // shared, far back
    big += Entry(pointer, static_cast<uint8_t>(i));
    old_ext += OldRecord({Line("big " + std::to_string(i)),
                          Line(std::string(static_cast<size_t>(i % 50), 'x'))});
  }
  std::string& bases = board["fbases.dat"];
  bases.insert(file_base::kSize, FileBase("BIG"));
  board["BIG.DIR"] = big;
  return board;
}

}  // namespace ql::memo::testing
