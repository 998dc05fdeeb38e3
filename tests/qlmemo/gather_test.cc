// The gathered copy against the plain one: for any pointers and any buffer
// sizes, "newext.dat" holds exactly the records a copy in walk order writes.
#include "qlmemo/gather.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/record_file.h"
#include "qlmemo/descriptions.h"
#include "qlmemo/records.h"
#include "tests/support/mem_env.h"

namespace ql::memo {
namespace {

using ::ql::testing::MemEnv;
using ::ql::testing::Tree;

// Old records of random bytes, lengths above 50 among them.
std::string OldFile(uint32_t records, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string data(records * old_extended::kSize, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  return data;
}

std::string PlainCopy(const std::string& old_data,
                      const std::vector<uint32_t>& pointers) {
  std::string out;
  uint8_t record[extended::kSize];
  for (uint32_t p : pointers) {
    BuildExtendedRecord(
        reinterpret_cast<const uint8_t*>(old_data.data()) + p * old_extended::kSize,
        record);
    out.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  return out;
}

std::string GatheredCopyOf(const std::string& old_data,
                           const std::vector<uint32_t>& pointers,
                           const GatherSizes& sizes) {
  MemEnv env(Tree{{"extended.dat", old_data}});
  RecordFile old_file(env, kExtendedName, old_extended::kSize);
  RecordFile out(env, kNewExtendedName, extended::kSize);
  EXPECT_TRUE(old_file.Open().ok());
  EXPECT_TRUE(out.Create().ok());
  std::unique_ptr<File> scratch;
  EXPECT_TRUE(env.Open(kNewExtendedName, &scratch).ok());
  GatheredCopy copy(old_file, old_data.size() / old_extended::kSize, *scratch, out,
                    sizes);
  for (uint32_t p : pointers) EXPECT_TRUE(copy.Add(p).ok());
  bool old_file_failed = false;
  Status finished = copy.Finish(&old_file_failed);
  EXPECT_TRUE(finished.ok()) << finished.detail();
  EXPECT_TRUE(out.Close().ok());
  EXPECT_TRUE(scratch->Close().ok());
  EXPECT_TRUE(old_file.Close().ok());
  return env.Current()["newext.dat"];
}

TEST(GatheredCopyTest, WritesWhatACopyInWalkOrderWrites) {
  constexpr uint32_t kRecords = 997;
  const std::string old_data = OldFile(kRecords, 7);
  std::vector<uint32_t> upload(kRecords);
  std::iota(upload.begin(), upload.end(), 0);
  std::vector<uint32_t> shuffled = upload;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  // Shared records, records no entry uses, and pointers that repeat.
  std::vector<uint32_t> sparse;
  std::mt19937 rng(5);
  for (int i = 0; i < 1500; ++i)
    sparse.push_back(static_cast<uint32_t>(rng() % (kRecords / 3) * 3));
  const std::vector<uint32_t> one_record(300, kRecords - 1);

  struct Pointers {
    const char* name;
    std::vector<uint32_t> values;
  };
  const Pointers orders[] = {{"upload", upload},
                             {"shuffled", shuffled},
                             {"sparse", sparse},
                             {"one record", one_record},
                             {"single", {12}}};
  const GatherSizes sizes[] = {
      {1, 1, 1},          // every record a chunk and a group of its own
      {3, 2, 2},          // partial blocks and hand-offs everywhere
      {16, 4, 2},         // what a run with 64 KiB to spare uses
      {100, 1024, 32},    // blocks that never fill
      {5000, 1024, 32}};  // the whole board in one chunk and one group
  for (const Pointers& order : orders) {
    const std::string expected = PlainCopy(old_data, order.values);
    for (const GatherSizes& s : sizes) {
      SCOPED_TRACE(std::string(order.name) + ", chunks of " +
                   std::to_string(s.chunk_records) + ", blocks of " +
                   std::to_string(s.pairs_per_block) + ", hand-offs of " +
                   std::to_string(s.records_per_handoff));
      std::string got = GatheredCopyOf(old_data, order.values, s);
      ASSERT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected);
    }
  }
}

TEST(GatheredCopyTest, NoPointersWritesNothing) {
  EXPECT_EQ(GatheredCopyOf(OldFile(10, 1), {}, {3, 2, 2}), "");
}

}  // namespace
}  // namespace ql::memo
