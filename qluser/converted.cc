#include "qluser/converted.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "common/le.h"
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

}  // namespace

bool ReadsAsConverted(const uint8_t* record) {
  for (const auto& [begin, end] : user::kNeverWritten) {
    for (size_t i = begin; i < end; ++i) {
      if (record[i] != 0) return false;
    }
  }
  for (const Text& text : kTexts) {
    if (record[text.offset] > text.capacity) return false;
  }
  for (size_t date : {user::kDate1, user::kDate2, user::kDate3}) {
    if (GetU32(record, date) == 0) return false;
  }
  return true;
}

bool ReadsAsOld(const uint8_t* record) {
  return IsDateText(record + old_user::kDate1) || IsDateText(record + old_user::kDate2) ||
         IsDateText(record + old_user::kDate3);
}

Status ReadUserLayoutEvidence(Env& env, RecordFile& file, UserLayoutEvidence* evidence) {
  *evidence = {};
  QL_TRY(file.Bytes(&evidence->bytes));
  if (evidence->bytes % user::kSize != 0) return Status();
  QL_TRY(file.Seek(0));
  UserRecord record;
  evidence->new_records = evidence->bytes / user::kSize;
  for (uint64_t i = 0; i < evidence->new_records; ++i) {
    QL_TRY(file.Read(record.data()));
    if (std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; })) {
      ++evidence->blank;
    } else {
      evidence->reads_new += ReadsAsConverted(record.data());
    }
  }

  RecordFile as_old(env, file.name(), old_user::kSize);
  QL_TRY(as_old.Open());
  OldUserRecord old_record;
  evidence->old_records = evidence->bytes / old_user::kSize;
  for (uint64_t i = 0; i < evidence->old_records; ++i) {
    QL_TRY(as_old.Read(old_record.data()));
    evidence->reads_old += ReadsAsOld(old_record.data());
  }
  return as_old.Close();
}

UserLayout DecideUserLayout(const UserLayoutEvidence& e) {
  // Four in five leaves room for records the new board wrote its own way;
  // old data reaches two in three at the most.
  const uint64_t written = e.new_records - e.blank;
  bool as_new = written > 0 && e.reads_new * 5 >= written * 4;
  bool as_old = e.reads_old * 2 > e.old_records && e.old_records > 0;
  if (!as_new) return UserLayout::kOld;
  // No whole old record: converting would make an empty file of it.
  if (e.old_records == 0 || !as_old) return UserLayout::kConverted;
  return UserLayout::kUnclear;
}

}  // namespace ql::user
