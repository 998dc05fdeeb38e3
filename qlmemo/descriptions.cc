/*
 * Composes directory file names and turns four-line descriptions into nine-line ones, straight on
 * raw record bytes and with no state kept between calls. ReadsAsExtendedRecord tests for the
 * layout that BuildExtendedRecord writes, so a change to one needs a matching change to the other.
 */
#include "qlmemo/descriptions.h"

#include <cstring>

#include "common/dos_error.h"
#include "common/short_string.h"
#include "qlmemo/records.h"

namespace ql::memo {

std::string_view DirName(const uint8_t* file_base) {
  return ShortStringText(file_base + file_base::kDirName, file_base::kDirNameCapacity);
}

Status DirFileName(const uint8_t* file_base, std::string* name) {
  name->clear();
  // Nothing is put between path and name, so DirPath must bring its own trailing separator.
  if (file_base[file_base::kFlags] & file_base::kDirInPath) {
    *name = ShortStringText(file_base + file_base::kDirPath, file_base::kDirPathCapacity);
  }
  AppendShort(*name, DirName(file_base));
  AppendShort(*name, kDirFileSuffix);
  // Measured with the suffix on: a 12-character DirName and ".DIR" leave 36 of the 52 for DirPath.
  if (name->size() > kDirFileNameCapacity) {
    return Status::Error(dos::kPathNotFound, *name + ": the name is too long: " +
                                                 std::to_string(name->size()) +
                                                 " characters, where a "
                                                 "directory file name holds " +
                                                 std::to_string(kDirFileNameCapacity));
  }
  return Status();
}

void BuildExtendedRecord(const uint8_t* old_record, uint8_t* record) {
  std::memset(record, 0, extended::kSize);
  for (size_t line = 0; line < old_extended::kLines; ++line) {
    CopyShortString(record + line * desc_line::kSize,
                    old_record + line * desc_line::kSize, desc_line::kCapacity);
  }
}

bool ReadsAsExtendedRecord(const uint8_t* record, bool* any_text) {
  for (size_t line = 0; line < extended::kLines; ++line) {
    const uint8_t* field = record + line * desc_line::kSize;
    size_t length = line < old_extended::kLines ? field[0] : 0;
    if (length > desc_line::kCapacity) return false;
    if (line >= old_extended::kLines && field[0] != 0) return false;
    // With length 3, bytes 4 to 50 must be zero.
    for (size_t i = 1 + length; i < desc_line::kSize; ++i) {
      if (field[i] != 0) return false;
    }
    // Never reset here, and possibly set before a later line fails: the caller initializes it and
    // heeds it only on true.
    if (length > 0) *any_text = true;
  }
  return true;
}

}  // namespace ql::memo
