#include "qluser/date.h"

#include <array>
#include <cstddef>

namespace ql::user {
namespace {

constexpr uint32_t kDaySeconds = 86400;
constexpr uint32_t kHourSeconds = 3600;
constexpr uint32_t kMinuteSeconds = 60;
constexpr uint32_t kCommonYearSeconds = 365 * kDaySeconds;
constexpr uint32_t kLeapYearSeconds = 366 * kDaySeconds;
constexpr uint32_t kLeapFebruarySeconds = 29 * kDaySeconds;
constexpr uint16_t kEpochYear = 1970;
constexpr uint16_t kCenturyBase = 1900;  // a two-digit year counts from here

constexpr size_t kMonths = 12;
constexpr size_t kFebruary = 1;

// Month lengths in seconds, January first, February as in a common year.
constexpr std::array<uint32_t, kMonths> kMonthSeconds = {
    31 * kDaySeconds, 28 * kDaySeconds, 31 * kDaySeconds, 30 * kDaySeconds,
    31 * kDaySeconds, 30 * kDaySeconds, 31 * kDaySeconds, 31 * kDaySeconds,
    30 * kDaySeconds, 31 * kDaySeconds, 30 * kDaySeconds, 31 * kDaySeconds,
};

// Where the pieces of MM/DD/YY start, counted from 1; each is at most two
// characters long.
constexpr size_t kMonthPosition = 1;
constexpr size_t kDayPosition = 4;
constexpr size_t kYearPosition = 7;
constexpr size_t kPieceLength = 2;

bool IsLeapYear(uint32_t year) { return year % 4 == 0; }

uint32_t YearSeconds(uint32_t year) {
  return IsLeapYear(year) ? kLeapYearSeconds : kCommonYearSeconds;
}

// The leap years from year 0 up to, not including, `year`.
uint32_t LeapYearsBefore(uint32_t year) { return (year + 3) / 4; }

// The seconds of the years from `from` up to, not including, `to`, modulo
// 2^32: a product wraps just as the sum of its terms does.
uint32_t YearsSeconds(uint32_t from, uint32_t to) {
  return (to - from) * kCommonYearSeconds +
         (LeapYearsBefore(to) - LeapYearsBefore(from)) * kDaySeconds;
}

// The seconds of the first `months` months of a common year, for each
// `months` from 0 to 11: a million users' three dates each are converted.
constexpr std::array<uint32_t, kMonths> kMonthsBeforeSeconds = [] {
  std::array<uint32_t, kMonths> before{};
  for (size_t m = 1; m < kMonths; ++m) before[m] = before[m - 1] + kMonthSeconds[m - 1];
  return before;
}();

// The seconds of the first `months` months of `year`, January first.
uint32_t MonthsSeconds(uint32_t months, uint32_t year) {
  uint32_t r = kMonthsBeforeSeconds[months];
  if (months > kFebruary && IsLeapYear(year))
    r += kLeapFebruarySeconds - kMonthSeconds[kFebruary];
  return r;
}

// The characters from `position` (counted from 1) on, at most two of them;
// empty when the text is shorter than `position`.
std::string_view Piece(std::string_view text, size_t position) {
  if (text.size() < position) return {};
  return text.substr(position - 1, kPieceLength);
}

int DigitValue(char c, uint32_t base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a number from a piece of a date text: leading spaces, an optional
// sign, then decimal digits or "$" and hexadecimal digits, and nothing
// after them. Anything else reads as 0. A piece holds at most two
// characters, so the value cannot overflow; a negative one wraps to 16 bits
// as the unsigned date fields hold it.
uint16_t ReadNumber(std::string_view piece) {
  // Nearly every piece is two decimal digits.
  if (piece.size() == kPieceLength && piece[0] >= '0' && piece[0] <= '9' &&
      piece[1] >= '0' && piece[1] <= '9') {
    return static_cast<uint16_t>((piece[0] - '0') * 10 + (piece[1] - '0'));
  }
  size_t i = 0;
  while (i < piece.size() && piece[i] == ' ') ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
    negative = piece[i] == '-';
    ++i;
  }
  uint32_t base = 10;
  if (i < piece.size() && piece[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == piece.size()) return 0;
  uint32_t value = 0;
  for (; i < piece.size(); ++i) {
    int digit = DigitValue(piece[i], base);
    if (digit < 0) return 0;
    value = value * base + static_cast<uint32_t>(digit);
  }
  return static_cast<uint16_t>(negative ? 0u - value : value);
}

}  // namespace

int32_t DateTextToSeconds(std::string_view text) {
  DateTime when;
  when.second = 1;
  when.year =
      static_cast<uint16_t>(ReadNumber(Piece(text, kYearPosition)) + kCenturyBase);
  when.day = ReadNumber(Piece(text, kDayPosition));
  when.month = ReadNumber(Piece(text, kMonthPosition));
  if (when.month == 0) when.month = 1;
  if (when.day == 0) when.day = 1;
  return DateToSeconds(when);
}

int32_t DateToSeconds(const DateTime& when) {
  // Day 0 wraps to 65535 days past the month's first: the fields are
  // unsigned and so is every step here, each wrapping modulo 2^32.
  uint32_t days_before = static_cast<uint16_t>(when.day - 1);
  uint32_t r = days_before * kDaySeconds + uint32_t{when.hour} * kHourSeconds +
               uint32_t{when.minute} * kMinuteSeconds + uint32_t{when.second};
  // Month 13 counts all twelve months of the year. A larger month, up to
  // 65535 from a piece such as -1 (or 0 given here, which wraps the same
  // way), goes on round the table: the months run on into the years that
  // follow, each with this year's February, so that every twelve months
  // count one length of this year.
  uint32_t months_before = static_cast<uint16_t>(when.month - 1);
  r += months_before / uint32_t{kMonths} * YearSeconds(when.year) +
       MonthsSeconds(months_before % uint32_t{kMonths}, when.year);
  if (when.year > kEpochYear) {
    r += YearsSeconds(kEpochYear, when.year);
  } else {
    r -= YearsSeconds(when.year, kEpochYear);
  }
  return static_cast<int32_t>(r);
}

}  // namespace ql::user
