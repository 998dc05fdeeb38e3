// Fuzzes the user-file converter: the input is a whole "USERS.DAT", converted
// over an in-memory board; its first bytes are also read as a date text.
// A conversion is then undone, which must give the input back byte for
// byte; and the input is undone as a new file that a board used, beside an
// old one, which must carry it back or refuse and change nothing.
//
// Nothing on that board can fail, so a run ends in one of two ways: the file
// converted (status 0), or refused unchanged as one that reads as converted
// already, leans that way, or cannot be told (status 1), which only a file
// of at least one whole new record can. Any other ending traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "qluser/date.h"
#include "qluser/records.h"
#include "qluser/run.h"
#include "qluser/undo.h"
#include "tests/qluser/user_files.h"
#include "tests/support/mem_env.h"
#include "tests/support/string_sink.h"

namespace {

using ql::testing::MemEnv;
using ql::testing::Tree;
namespace user = ql::user;

struct Text {
  size_t offset, capacity;
};
constexpr Text kTexts[] = {{user::user::kText1, user::kText1Capacity},
                           {user::user::kText2, user::kText2Capacity},
                           {user::user::kText3, user::kText3Capacity},
                           {user::user::kText4, user::kText4Capacity},
                           {user::user::kText5, user::kText5Capacity},
                           {user::user::kText6, user::kText6Capacity},
                           {user::user::kText7, user::kText7Capacity},
                           {user::user::kText8, user::kText8Capacity},
                           {user::user::kText9, user::kText9Capacity}};

// The input as the new file of a used board: carried back whole, or
// refused with nothing changed.
void UndoAsUsed(const std::string& users) {
  const std::string old_file = user::testing::OldUsersFile(2, 7);
  const Tree before = {{"USERS.DAT", users}, {"USERS.OLD", old_file}};
  ql::testing::StringSink out, err;
  MemEnv env(before);
  int status = user::RunUndo(env, out, err, /*random_texts=*/true);
  Tree after = env.Current();
  if (!out.text().empty()) __builtin_trap();
  if (status == 1) {
    if (after != before) __builtin_trap();
    return;
  }
  if (status != 0 || after.count("USERS.OLD")) __builtin_trap();
  if (after.count("USERS.NEW") && after["USERS.NEW"] != users) __builtin_trap();
  if (after["USERS.DAT"].size() / user::old_user::kSize !=
      users.size() / user::user::kSize) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size < 255 ? size : 255);
  (void)user::DateTextToSeconds(text);

  const std::string old_file(reinterpret_cast<const char*>(data), size);
  ql::testing::StringSink out, err;
  MemEnv env({{"USERS.DAT", old_file}});
  int status = user::RunQluser(env, out, err);

  Tree after = env.Current();
  if (status == 1) {
    bool new_records = size >= user::user::kSize;
    if (!new_records || out.text() != user::testing::kNotDataDirectory) __builtin_trap();
    if (after != Tree{{"USERS.DAT", old_file}}) __builtin_trap();
    UndoAsUsed(old_file);
    return 0;
  }
  if (status != 0 || !out.text().empty()) __builtin_trap();
  if (after.size() != 3 || after["USERS.OLD"] != old_file || !after.count("QLUSER.UPG")) {
    __builtin_trap();
  }
  const std::string& converted = after["USERS.DAT"];
  if (converted.size() != old_file.size() / user::old_user::kSize * user::user::kSize) {
    __builtin_trap();
  }
  for (size_t at = 0; at < converted.size(); at += user::user::kSize) {
    const auto* rec = reinterpret_cast<const uint8_t*>(converted.data()) + at;
    for (const auto& [begin, end] : user::user::kNeverWritten) {
      for (size_t i = begin; i < end; ++i) {
        if (rec[i] != 0) __builtin_trap();
      }
    }
    for (const Text& t : kTexts) {
      if (rec[t.offset] > t.capacity) __builtin_trap();
    }
  }

  // Undone, the board is the input again and nothing else.
  if (user::RunUndo(env, out, err, /*random_texts=*/false) != 0) __builtin_trap();
  if (env.Current() != Tree{{"USERS.DAT", old_file}}) __builtin_trap();
  UndoAsUsed(old_file);
  return 0;
}
