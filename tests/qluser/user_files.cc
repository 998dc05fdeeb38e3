#include "tests/qluser/user_files.h"

#include <cstdio>
#include <cstring>

#include "common/le.h"
#include "common/plural.h"
#include "common/upgrade_mark.h"
#include "qluser/convert.h"
#include "qluser/records.h"
#include "tests/support/tool_run.h"

namespace ql::user::testing {
namespace {

// A small generator, so that every run of the tests builds the same files.
class Bytes {
 public:
  explicit Bytes(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  uint8_t Next() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<uint8_t>(state_ >> 16);
  }

 private:
  uint32_t state_;
};

void PutText(uint8_t* rec, size_t offset, const std::string& text) {
  rec[offset] = static_cast<uint8_t>(text.size());
  std::memcpy(rec + offset + 1, text.data(), text.size());
}

// Noise everywhere, with a few fields that a user record would hold.
OldUserRecord OldUser(uint32_t number) {
  OldUserRecord rec;
  Bytes bytes(number);
  for (uint8_t& b : rec) b = bytes.Next();
  char date[16];
  std::snprintf(date, sizeof date, "%02u/%02u/%02u", number % 12 + 1, number % 28 + 1,
                number % 100);
  PutText(rec.data(), old_user::kText1, "User " + std::to_string(number));
  PutText(rec.data(), old_user::kHashedText, "secret" + std::to_string(number));
  PutText(rec.data(), old_user::kDate1, date);
  PutLongint(rec.data(), old_user::kLong1, static_cast<int32_t>(number));
  return rec;
}

}  // namespace

std::string OldUsersFile(size_t records, size_t extra_bytes) {
  std::string file;
  file.reserve(records * old_user::kSize + extra_bytes);
  for (size_t i = 0; i < records; ++i) {
    OldUserRecord rec = OldUser(static_cast<uint32_t>(i));
    file.append(reinterpret_cast<const char*>(rec.data()), rec.size());
  }
  Bytes bytes(0xFFFF);
  for (size_t i = 0; i < extra_bytes; ++i)
    file.push_back(static_cast<char>(bytes.Next()));
  return file;
}

std::string NewUsersFile(const std::string& old_file) {
  std::string file;
  OldUserRecord old;
  UserRecord rec;
  for (size_t at = 0; at + old.size() <= old_file.size(); at += old.size()) {
    std::memcpy(old.data(), old_file.data() + at, old.size());
    ConvertUserRecord(old, &rec);
    file.append(reinterpret_cast<const char*>(rec.data()), rec.size());
  }
  return file;
}

std::map<std::string, std::string> ConvertedBoard(const std::string& old_file) {
  const uint64_t users = old_file.size() / old_user::kSize;
  return {{"USERS.DAT", NewUsersFile(old_file)},
          {"USERS.OLD", old_file},
          {"QLUSER.UPG",
           ::ql::testing::MarkAfterRun(kQluserMark, CountOf(users, "user", "users"))}};
}

}  // namespace ql::user::testing
