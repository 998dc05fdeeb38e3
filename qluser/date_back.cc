#include "qluser/date_back.h"

#include <cstdio>

#include "qluser/date.h"

namespace ql::user {
namespace {

constexpr uint32_t kDaySeconds = 86400;
constexpr uint32_t kFirstYear = 1900;  // "YY" is 00 to 99 from here
constexpr uint32_t kYears = 100;
constexpr uint32_t kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Every year divisible by four is a leap year on the board, 1900 included.
uint32_t DaysOfYear(uint32_t year) { return year % 4 == 0 ? 366 : 365; }

uint32_t DaysOfMonth(uint32_t month, uint32_t year) {
  return month == 2 && year % 4 == 0 ? 29 : kMonthDays[month - 1];
}

}  // namespace

std::optional<std::string> DateTextForSeconds(int32_t seconds) {
  // Counted modulo 2^32 as DateToSeconds counts, the days from 1 January
  // 1900 run on without a gap through the wrap at 2^31.
  const uint32_t first = static_cast<uint32_t>(DateTextToSeconds("01/01/00"));
  const uint32_t since = static_cast<uint32_t>(seconds) - first;
  if (since % kDaySeconds != 0) return std::nullopt;
  uint32_t days = since / kDaySeconds;
  uint32_t year = kFirstYear;
  while (year < kFirstYear + kYears && days >= DaysOfYear(year))
    days -= DaysOfYear(year++);
  if (year == kFirstYear + kYears) return std::nullopt;
  uint32_t month = 1;
  while (days >= DaysOfMonth(month, year)) days -= DaysOfMonth(month++, year);
  char text[32];
  std::snprintf(text, sizeof text, "%02u/%02u/%02u", month, days + 1, year - kFirstYear);
  // The calendar above is the one DateToSeconds counts by; the text is
  // checked against it all the same.
  if (DateTextToSeconds(text) != seconds) return std::nullopt;
  return std::string(text);
}

}  // namespace ql::user
