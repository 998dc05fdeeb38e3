// The board's dates: MM/DD/YY texts in the old user records, counts of
// seconds since 1 January 1970 00:00:00 in the new ones.
//
// The count follows the board's own calendar rule, not the civil one: every
// year divisible by four is a leap year (1900 included), a date text always
// stands for 00:00:01 of its day, and all arithmetic wraps modulo 2^32, so
// dates before 14 December 1901 come out as large positive counts.
#pragma once

#include <cstdint>
#include <string_view>

namespace ql::user {

// Every field is unsigned: a piece that reads as -1 is 65535.
struct DateTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
};

// The seconds count of an MM/DD/YY text: `text` is the text's characters,
// as many as its length byte says. Month and day 0 are read as 1.
int32_t DateTextToSeconds(std::string_view text);

// The seconds from 1 January 1970 00:00:00 to `when`, modulo 2^32. A day
// past the end of its month runs on into the next month, and months past
// December run on into the years that follow.
int32_t DateToSeconds(const DateTime& when);

}  // namespace ql::user
