// Telling a user file that has been converted already from one that has not.
//
// The file carries no version mark, so the rule asks for what only a
// converted file shows, in every record: the file is a whole number of
// 512-byte records and not of 1567-byte ones; the bytes the conversion never
// writes are zero; every text's length byte is within its field; and the
// three dates are not zero, as no date text converts to 0. A file of old
// records is a whole number of 1567-byte records (or ends in a record cut
// short, whose bytes then fail the rest of the rule), so a genuine old file is
// never taken for a converted one.
#pragma once

#include "common/record_file.h"
#include "common/status.h"

namespace ql::user {

// Reads `file`, open with 512-byte records, from its start.
Status LooksConverted(RecordFile& file, bool* converted);

}  // namespace ql::user
