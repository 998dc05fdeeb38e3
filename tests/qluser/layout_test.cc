// The rule that tells converted user files from old ones, tried on generated
// files of many sizes, the sizes that are whole numbers of both record sizes
// among them: it never takes one layout for the other, and says how often it
// could not tell.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/record_file.h"
#include "qluser/converted.h"
#include "qluser/records.h"
#include "tests/qluser/user_files.h"
#include "tests/support/mem_env.h"

namespace ql::user::testing {
namespace {

using namespace ::ql::testing;

UserLayout Decide(const std::string& users) {
  MemEnv env({{"USERS.DAT", users}});
  RecordFile file(env, "USERS.DAT", user::kSize);
  EXPECT_TRUE(file.Open().ok());
  UserLayoutEvidence evidence;
  EXPECT_TRUE(ReadUserLayoutEvidence(env, file, &evidence).ok());
  return DecideUserLayout(evidence);
}

// An old file whose bytes that nothing reads are zero, as a board that
// never used them leaves them, with now and then a user without dates.
std::string QuietOldUsersFile(size_t records, size_t extra_bytes) {
  std::string file = OldUsersFile(records, extra_bytes);
  for (size_t r = 0; r < records; ++r) {
    char* rec = file.data() + r * old_user::kSize;
    std::memset(rec + old_user::kByte10 + 1, 0,
                old_user::kWord14 - old_user::kByte10 - 1);
    if (r % 7 == 3)
      std::memset(rec + old_user::kDate1, 0, old_user::kText3 - old_user::kDate1);
  }
  return file;
}

// A converted file as the new board goes on to use it: users added (their
// records as the conversion makes them), and every fifth record of those
// deleted by zeroing it.
std::string UsedConvertedFile(size_t records) {
  std::string file = NewUsersFile(OldUsersFile(records + records / 3, 0));
  for (size_t r = 0; r < records; r += 5) {
    if (r % 10 == 5) std::memset(file.data() + r * user::kSize, 0, user::kSize);
  }
  return file;
}

struct Tally {
  int right = 0, wrong = 0, unclear = 0;
  void Add(UserLayout got, UserLayout expected) {
    if (got != expected) ADD_FAILURE() << "decided " << static_cast<int>(got);
    if (got == expected) {
      ++right;
    } else if (got == UserLayout::kUnclear) {
      ++unclear;
    } else {
      ++wrong;
    }
  }
};

TEST(QluserLayoutRule, NeverTakesOneLayoutForTheOther) {
  std::vector<size_t> counts;
  for (size_t k = 1; k <= 40; ++k) counts.push_back(k);
  for (size_t k : {100u, 511u, 512u, 513u, 1000u, 1566u, 1567u, 1568u, 3134u})
    counts.push_back(k);
  Tally old_files, converted_files;
  for (size_t k : counts) {
    SCOPED_TRACE(std::to_string(k) + " records");
    for (size_t extra : {size_t{0}, size_t{100}, size_t{481}, size_t{1566}}) {
      old_files.Add(Decide(OldUsersFile(k, extra)), UserLayout::kOld);
      old_files.Add(Decide(QuietOldUsersFile(k, extra)), UserLayout::kOld);
    }
    converted_files.Add(Decide(NewUsersFile(OldUsersFile(k, 0))), UserLayout::kConverted);
    converted_files.Add(Decide(NewUsersFile(QuietOldUsersFile(k, 0))),
                        UserLayout::kConverted);
    converted_files.Add(Decide(UsedConvertedFile(k)), UserLayout::kConverted);
  }
  // The sizes whole in both layouts: 512·j old users, 1567·j converted ones.
  for (size_t j = 1; j <= 3; ++j) {
    old_files.Add(Decide(OldUsersFile(512 * j, 0)), UserLayout::kOld);
    old_files.Add(Decide(QuietOldUsersFile(512 * j, 0)), UserLayout::kOld);
    converted_files.Add(Decide(NewUsersFile(OldUsersFile(1567 * j, 0))),
                        UserLayout::kConverted);
  }
  std::cout << "old files: " << old_files.right << " right, " << old_files.wrong
            << " wrong, " << old_files.unclear
            << " unclear; converted files: " << converted_files.right << " right, "
            << converted_files.wrong << " wrong, " << converted_files.unclear
            << " unclear\n";
  EXPECT_EQ(old_files.wrong, 0);
  EXPECT_EQ(converted_files.wrong, 0);
  EXPECT_EQ(old_files.unclear + converted_files.unclear, 0);
}

}  // namespace
}  // namespace ql::user::testing
