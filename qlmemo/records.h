// The records of the board's file areas, as named offsets and sizes.
//
//   "fbases.dat"      FileBaseRecord, one per file base
//   NAME.DIR          DirEntryRecord, one per file of a base
//   "extended.dat"    OldExtendedRecord before the upgrade (four lines),
//                     ExtendedRecord after it (nine lines)
//   "newext.dat"      ExtendedRecord, written by the upgrade
//   "extptr.bak"      the old pointer of each new record, kept by the upgrade
//                     (written as "newext.ptr" during the run)
#pragma once

#include <cstddef>
#include <cstdint>

namespace ql::memo {

namespace file_base {
inline constexpr size_t kSize = 237;
inline constexpr size_t kDirName = 41;  // ShortString of capacity 12
inline constexpr size_t kDirNameCapacity = 12;
inline constexpr size_t kDirPath = 54;  // ShortString that ends before kFlags
inline constexpr size_t kFlags = 163;
// The longest DirPath that stays inside the field.
inline constexpr size_t kDirPathCapacity = kFlags - kDirPath - 1;
// Flags bit: the directory file lies in DirPath, not in the DATA directory.
inline constexpr uint8_t kDirInPath = 4;
}  // namespace file_base

namespace dir_entry {
inline constexpr size_t kSize = 146;
inline constexpr size_t kDescPointer = 131;  // longint
// DescPointer of an entry without an extended description.
inline constexpr int32_t kNoDescription = -1;
}  // namespace dir_entry

// A description line: a ShortString of capacity 50.
namespace desc_line {
inline constexpr size_t kCapacity = 50;
inline constexpr size_t kSize = kCapacity + 1;
}  // namespace desc_line

namespace old_extended {
inline constexpr size_t kLines = 4;
inline constexpr size_t kSize = kLines * desc_line::kSize;  // 204
}  // namespace old_extended

namespace extended {
inline constexpr size_t kLines = 9;
inline constexpr size_t kSize = kLines * desc_line::kSize;  // 459
}  // namespace extended

// The directory file name is held in a ShortString of this capacity. A
// longer composition names no directory file: cut, it would name another
// file (a DirPath padded with "/" cuts ".DIR" off).
inline constexpr size_t kDirFileNameCapacity = 52;
inline constexpr const char* kDirFileSuffix = ".DIR";

inline constexpr const char* kFileBasesName = "fbases.dat";
inline constexpr const char* kExtendedName = "extended.dat";
inline constexpr const char* kNewExtendedName = "newext.dat";
inline constexpr const char* kExtendedBackupName = "extended.bak";

// Kept by the upgrade beside "extended.bak", as part of the backup: for
// every new record number k, in record order, the old DescPointer of the
// entry that got record k. It is what a way back needs, since the upgrade
// re-points every described entry in place.
inline constexpr const char* kOldPointersName = "extptr.bak";
// The same, while the upgrade writes it: it takes its name just before the
// commit record.
inline constexpr const char* kNewPointersName = "newext.ptr";
namespace old_pointer {
inline constexpr size_t kSize = 4;  // longint
}  // namespace old_pointer

}  // namespace ql::memo
