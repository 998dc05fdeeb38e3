#include "qluser/converted.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "common/dos_error.h"
#include "common/le.h"
#include "common/whole_records.h"
#include "qluser/date_back.h"
#include "qluser/records.h"

namespace ql::user {
namespace {

struct Text {
  size_t offset;
  size_t capacity;
};

constexpr std::array<Text, 9> kTexts = {{{user::kText1, kText1Capacity},
                                         {user::kText2, kText2Capacity},
                                         {user::kText3, kText3Capacity},
                                         {user::kText4, kText4Capacity},
                                         {user::kText5, kText5Capacity},
                                         {user::kText6, kText6Capacity},
                                         {user::kText7, kText7Capacity},
                                         {user::kText8, kText8Capacity},
                                         {user::kText9, kText9Capacity}}};

// "MM/DD/YY": digits, with a slash after the second and the fourth.
bool IsDateText(const uint8_t* field) {
  constexpr size_t kFirstSlash = 2, kSecondSlash = 5;
  if (field[0] != old_user::kDateTextCapacity) return false;
  for (size_t i = 0; i < old_user::kDateTextCapacity; ++i) {
    uint8_t c = field[1 + i];
    bool ok = i == kFirstSlash || i == kSecondSlash ? c == '/' : c >= '0' && c <= '9';
    if (!ok) return false;
  }
  return true;
}

constexpr std::array<size_t, 3> kDates = {user::kDate1, user::kDate2, user::kDate3};

bool TextsFit(const uint8_t* record) {
  return std::all_of(kTexts.begin(), kTexts.end(), [&](const Text& text) {
    return record[text.offset] <= text.capacity;
  });
}

// A count the conversion makes of a date text of a real day. 1 January
// 1970 is left out: its count, 1, is what many a counter or flag holds.
bool IsConvertedDate(uint32_t seconds) {
  constexpr uint32_t kFirstOf1970 = 1;
  return seconds != kFirstOf1970 &&
         DateTextForSeconds(static_cast<int32_t>(seconds)).has_value();
}

bool AllZero(const uint8_t* begin, const uint8_t* end) {
  return std::all_of(begin, end, [](uint8_t b) { return b == 0; });
}

// The bytes of a pass over the file at a time.
constexpr size_t kEvidenceBlock = 256 * 1024;

// Hands each whole record of `records` to `weigh`, one at a time.
template <size_t kSize, typename OneRecord>
void Weigh(WholeRecords<kSize>& records, const uint8_t* data, size_t n, OneRecord weigh) {
  records.Add(data, n, [&](const uint8_t* whole, size_t count) {
    for (size_t i = 0; i < count; ++i) weigh(whole + i * kSize);
  });
}

}  // namespace

bool ReadsAsConverted(const uint8_t* record) {
  for (const auto& [begin, end] : user::kNeverWritten) {
    if (!AllZero(record + begin, record + end)) return false;
  }
  if (!TextsFit(record)) return false;
  for (size_t date : kDates) {
    if (GetU32(record, date) == 0) return false;
  }
  return true;
}

bool BearsConversionMark(const uint8_t* record) {
  return TextsFit(record) && std::any_of(kDates.begin(), kDates.end(), [&](size_t date) {
           return IsConvertedDate(GetU32(record, date));
         });
}

bool ReadsAsOld(const uint8_t* record) {
  return IsDateText(record + old_user::kDate1) || IsDateText(record + old_user::kDate2) ||
         IsDateText(record + old_user::kDate3);
}

Status ReadUserLayoutEvidence(FileBlocks& file, uint64_t bytes,
                              UserLayoutEvidence* evidence) {
  *evidence = {};
  // Both readings over one pass: a partial record at the end is never
  // completed, and counts for neither.
  struct Weighing {
    UserLayoutEvidence evidence;
    WholeRecords<user::kSize> as_new;
    WholeRecords<old_user::kSize> as_old;
  } weighing;
  weighing.evidence.bytes = bytes;
  weighing.evidence.new_records = bytes / user::kSize;
  weighing.evidence.old_records = bytes / old_user::kSize;
  auto weigh = [](Weighing* w, const uint8_t* data, size_t n) {
    UserLayoutEvidence& e = w->evidence;
    Weigh(w->as_new, data, n, [&e](const uint8_t* record) {
      if (AllZero(record, record + user::kSize)) {
        ++e.blank;
      } else {
        e.reads_new += BearsConversionMark(record);
        e.foreign += !TextsFit(record);
      }
    });
    Weigh(w->as_old, data, n, [&e](const uint8_t* record) {
      if (AllZero(record, record + old_user::kSize)) {
        ++e.old_blank;
      } else {
        e.reads_old += ReadsAsOld(record);
      }
    });
  };
  std::vector<uint8_t> block(kEvidenceBlock);
  for (uint64_t at = 0; at < bytes;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - at));
    size_t got = 0;
    QL_TRY(file.Pass(at, want, block.data(), &weighing, weigh, &got));
    if (got < want) {
      // Shortened since its size was taken: as a read of the record there
      // would fail.
      const uint64_t end = at + got;
      return Status::Error(dos::kDiskReadError,
                           std::string(kUsersName) + ": record " +
                               std::to_string(end / user::kSize) + ": only " +
                               std::to_string(end % user::kSize) + " of " +
                               std::to_string(user::kSize) +
                               " bytes left: the file ends inside the record");
    }
    at += got;
  }
  *evidence = weighing.evidence;
  return Status();
}

UserLayout DecideUserLayout(const UserLayoutEvidence& e) {
  // More than half leaves room for a new board that rewrote dates, wrote
  // bytes the conversion leaves zero, and added users of its own. Old data
  // bears the mark by chance, in far fewer than one record in twenty.
  const uint64_t written = e.new_records - e.blank;
  const uint64_t old_written = e.old_records - e.old_blank;
  const bool as_new = written > 0 && e.reads_new * 2 > written;
  // Marks among records that all read as the new layout's lean that way
  // however few: an old file has texts that land where the lengths are.
  const bool leans_new =
      e.reads_new > 0 && (e.reads_new * 20 >= written || e.foreign == 0);
  const bool as_old = old_written > 0 && e.reads_old * 2 > old_written;
  if (as_old && leans_new) return UserLayout::kUnclear;
  if (as_new) return UserLayout::kConverted;
  if (leans_new) return UserLayout::kLeansConverted;
  if (as_old) return UserLayout::kOld;
  // No date either way, and every record reads as one of the new layout:
  // an old file does not, past a few users, its texts landing where the
  // lengths are.
  if (written > 0 && e.foreign == 0) return UserLayout::kUnclear;
  return UserLayout::kOld;
}

std::string DescribeUserLayoutEvidence(const UserLayoutEvidence& e) {
  return std::to_string(e.reads_new) + " of its " +
         std::to_string(e.new_records - e.blank) +
         " 512-byte records that are not all zero bear the mark of the conversion (every "
         "text within its field, a date as the conversion writes it), " +
         std::to_string(e.foreign) + " have a text longer than its field, and " +
         std::to_string(e.reads_old) + " of its " +
         std::to_string(e.old_records - e.old_blank) +
         " 1567-byte records hold a date text as an old record does";
}

}  // namespace ql::user
