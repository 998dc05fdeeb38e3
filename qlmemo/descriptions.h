// The record-level rules of the upgrade: where a base's directory file is,
// and how a four-line description becomes a nine-line one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace ql::memo {

// The base's DirName. A length byte above 12 would run into DirPath: the
// name is cut to the field's 12 characters.
std::string_view DirName(const uint8_t* file_base);

// The name of the base's directory file: DirName and ".DIR", after DirPath
// when DirInPath is set. A DirPath length byte that would run past the
// Flags byte is cut to the 108 characters of the field. A name longer than
// the 52 characters that a directory file name holds is never cut into
// another name: `*name` is then the whole composition, and the result says
// that it is too long, as a file that is not there fails (path not found).
Status DirFileName(const uint8_t* file_base, std::string* name);

// Fills the nine-line `record` from the four-line `old_record`: lines 1 to 4
// carried over (a length byte above 50 cut to 50), lines 5 to 9 empty, every
// byte past a line's length zero.
void BuildExtendedRecord(const uint8_t* old_record, uint8_t* record);

// Whether the 459 bytes at `record` could have been made by
// BuildExtendedRecord: lines 5 to 9 empty, and every byte past a line's
// length, at most 50, zero. Sets `*any_text` when a line holds text.
bool ReadsAsExtendedRecord(const uint8_t* record, bool* any_text);

}  // namespace ql::memo
