// One user record from the old layout to the new, field by field.
#pragma once

#include "qluser/records.h"

namespace ql::user {

// Fills `record` from `old`: texts copied (cut to their capacity), HashedText
// replaced by its checksum, the date texts by their seconds counts, numbers
// copied, moved or widened without sign. Every byte the mapping does not
// name is zero.
void ConvertUserRecord(const OldUserRecord& old, UserRecord* record);

}  // namespace ql::user
