#include "qluser/converted.h"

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

bool ReadsAsConverted(const UserRecord& record) {
  for (const auto& [begin, end] : user::kNeverWritten) {
    for (size_t i = begin; i < end; ++i) {
      if (record[i] != 0) return false;
    }
  }
  for (const Text& text : kTexts) {
    if (record[text.offset] > text.capacity) return false;
  }
  for (size_t date : {user::kDate1, user::kDate2, user::kDate3}) {
    if (GetU32(record.data(), date) == 0) return false;
  }
  return true;
}

}  // namespace

Status LooksConverted(RecordFile& file, bool* converted) {
  *converted = false;
  QL_RETURN_IF_ERROR(file.Seek(0));
  uint64_t bytes = 0;
  QL_RETURN_IF_ERROR(file.Bytes(&bytes));
  bool shaped = bytes > 0 && bytes % user::kSize == 0 && bytes % old_user::kSize != 0;
  UserRecord record;
  for (uint64_t i = 0; shaped && i < bytes / user::kSize; ++i) {
    QL_RETURN_IF_ERROR(file.Read(record.data()));
    shaped = ReadsAsConverted(record);
  }
  *converted = shaped;
  return Status();
}

}  // namespace ql::user
