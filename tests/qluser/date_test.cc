#include "qluser/date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ql::user {
namespace {

struct DateCase {
  std::string text;
  int32_t seconds;
};

void ExpectConversions(const std::initializer_list<DateCase>& cases) {
  for (const DateCase& c : cases) {
    EXPECT_EQ(DateTextToSeconds(c.text), c.seconds) << "text \"" << c.text << "\"";
  }
}

TEST(DateTextToSeconds, BoardCalendar) {
  ExpectConversions({
      {"01/01/70", 1},
      {"12/31/69", -86399},
      {"02/29/96", 825552001},
      {"03/01/96", 825638401},
      {"12/31/99", 946598401},
      {"07/04/76", 205286401},
      {"00/00/80", 315532801},    // month and day 0 read as 1
      {"13/01/90", 662688001},    // month 13 counts all twelve: 01/01/91
      {"02/30/95", 794102401},    // runs on into March: 03/02/95
      {"12/14/01", -2147471999},  // the first date that fits
      {"12/13/01", 2147408897},   // wrapped
      {"02/29/00", 2090989697},   // 1900 is a leap year here; wrapped
      {"03/01/00", 2091076097},
      {"", 2085892097},             // 1 January 1900, wrapped
      {"1/5/95", 2085892097},       // the pieces "1/", "/9" and "" all read as 0
      {"12/31/1999", -1578009599},  // only characters 7 and 8 count: 1919
      {"01/-1/90", 1998322305},     // day - 1 taken as unsigned
      {" 2/05/95", 791942401},      // leading space skipped
      {"2 /05/95", 789264001},      // trailing space: month 0, then 1
  });
}

TEST(DateTextToSeconds, HowPiecesRead) {
  ExpectConversions({
      {"+3/01/70", 5097601},      // a plus sign
      {"$C/01/70", 28857601},     // hexadecimal
      {"$c/01/70", 28857601},     // either case
      {"01/01/$F", -1735689599},  // 1915
      {"01/01/-9", 1801895297},   // 1891, the earliest year a text can give
      {"01/02/-1", 2054442497},   // 1899
      {"$/01/70", 2085892097},    // "$" without a digit: month 1, year 1900
      {"$$/01/70", 1},            // "$$" is no number: month 1
      {"-/01/70", 2085892097},    // a sign alone
      {"+ /01/70", 1},            // a sign and a space
      {"\t1/02/70", 86401},       // a tab is not skipped: month 0
      {"01/ 2/70", 86401},        // day " 2"
      {"01/02/ 1", 2117600897},   // year " 1": 1901
      {"01/02/$g", 2085978497},   // not a hexadecimal digit: year 1900
      {"ab/01/70", 1},
      {"01/01/7", -1988150399},  // the text ends inside the year: 1907
      {"01/0", 2085892097},      // no year at all
      {"01", 2085892097},
      {"99/99/99", 1181001601},
  });
}

// Months past 13 have no meaning of their own; they go on round the month
// table, every year with the February of the year given.
TEST(DateTextToSeconds, MonthsPastDecember) {
  EXPECT_EQ(DateTextToSeconds("14/01/90"), DateTextToSeconds("02/01/91"));
  // 1995's February all through: two Februaries on lands on 29 February.
  EXPECT_EQ(DateTextToSeconds("15/01/95"), DateTextToSeconds("02/29/96"));
  ExpectConversions({
      {"-1/01/90", 1055653761},  // month 65535
      {"-1/01/96", 1716872961},
  });
}

TEST(DateToSeconds, EveryFieldCounts) {
  struct Case {
    DateTime when;
    int32_t seconds;
  };
  const Case cases[] = {
      {{1970, 1, 1, 23, 59, 59}, 86399},   {{1996, 2, 29, 0, 0, 0}, 825552000},
      {{1995, 2, 29, 0, 0, 0}, 794016000},  // 1 March 1995
      {{1970, 1, 0, 0, 0, 0}, 1367256704},  // day 0 wraps to 65535
      {{1970, 0, 1, 0, 0, 0}, 427180160},   // month 0 wraps to 65535
      {{65535, 1, 1, 0, 0, 0}, 209095168}, {{0, 1, 1, 0, 0, 0}, -2038973056},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateToSeconds(c.when), c.seconds)
        << c.when.year << "-" << c.when.month << "-" << c.when.day;
  }
}

TEST(DateToSeconds, FebruaryEveryFourthYearWithoutCenturyRule) {
  constexpr int32_t kLeap = 29 * 86400;
  constexpr int32_t kCommon = 28 * 86400;
  const std::pair<uint16_t, int32_t> cases[] = {
      {1996, kLeap}, {1995, kCommon}, {1900, kLeap}, {2000, kLeap}, {1901, kCommon}};
  // The length of a month is the count from its first day to the next one's.
  auto month_length = [](uint16_t year, uint16_t month) {
    return DateToSeconds({year, static_cast<uint16_t>(month + 1), 1, 0, 0, 0}) -
           DateToSeconds({year, month, 1, 0, 0, 0});
  };
  for (const auto& [year, february] : cases) {
    EXPECT_EQ(month_length(year, 2), february) << year;
    EXPECT_EQ(month_length(year, 1), 31 * 86400) << year;
    EXPECT_EQ(month_length(year, 4), 30 * 86400) << year;
  }
}

// Every year a field can hold, in every month of it and the months that run
// on past it, counts as the calendar rule states it: a month and a year at a
// time, the years' counts added up from 1970 one by one, up and down.
TEST(DateToSeconds, EveryYearAndMonthCountsAsOneAtATime) {
  const auto year_seconds = [](uint32_t y) {
    return (y % 4 == 0 ? 366u : 365u) * 86400u;
  };
  std::vector<uint32_t> from_epoch(65536);
  for (uint32_t y = 1970; y < 65535; ++y)
    from_epoch[y + 1] = from_epoch[y] + year_seconds(y);
  for (uint32_t y = 1970; y > 0; --y)
    from_epoch[y - 1] = from_epoch[y] - year_seconds(y - 1);
  const uint32_t month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (uint32_t year = 0; year <= 65535; ++year) {
    for (uint32_t month : {1u, 2u, 3u, 12u, 13u, 14u, 15u, 25u, 26u, 1000u, 65535u, 0u}) {
      // The longest runs of months (month 0 wraps to the longest of all),
      // on a sample of the years.
      if ((month == 0 || month >= 1000) && year % 1021 != 0 && year != 65535) continue;
      const DateTime when{
          static_cast<uint16_t>(year), static_cast<uint16_t>(month), 3, 4, 5, 6};
      uint32_t counted = 2 * 86400u + 4 * 3600u + 5 * 60u + 6 + from_epoch[year];
      for (uint32_t m = 0; m < static_cast<uint16_t>(month - 1); ++m) {
        counted += (month_days[m % 12] + (m % 12 == 1 && year % 4 == 0 ? 1 : 0)) * 86400u;
      }
      ASSERT_EQ(DateToSeconds(when), static_cast<int32_t>(counted))
          << year << "-" << month;
    }
  }
}

// Each conversion takes February from its own year, whatever the one before
// it took.
TEST(DateTextToSeconds, FebruaryFromAnEarlierConversionDoesNotLinger) {
  ASSERT_EQ(DateTextToSeconds("03/01/96"), 825638401);
  EXPECT_EQ(DateTextToSeconds("03/01/95"), 794016001);
  EXPECT_EQ(DateTextToSeconds("03/01/96"), 825638401);
}

}  // namespace
}  // namespace ql::user
