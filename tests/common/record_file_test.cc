#include "common/record_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/dos_error.h"
#include "tests/support/mem_env.h"

namespace ql {
namespace {

using testing::MemEnv;

constexpr size_t kRecord = 146;

std::string Record(uint32_t n) {
  std::string r(kRecord, '\0');
  for (size_t i = 0; i < kRecord; ++i) r[i] = static_cast<char>(n * 7 + i);
  return r;
}

// The buffer must keep every operation's meaning: a long random mix of
// seeks, reads and writes gives the same results as a plain byte array.
TEST(RecordFileTest, BehavesLikeUnbufferedFile) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::string model;
    for (uint32_t i = 0; i < 3000; ++i) model += Record(i);
    model += "tail";  // a partial record at the end
    MemEnv env({{"f.dat", model}});
    RecordFile file(env, "f.dat", kRecord);
    ASSERT_TRUE(file.Open().ok());
    uint64_t pos = 0;
    for (int step = 0; step < 4000; ++step) {
      uint64_t records = model.size() / kRecord;
      switch (random() % 8) {
        case 0:  // jump anywhere, also past the end
          pos = random() % (records + 5);
          ASSERT_TRUE(file.Seek(pos).ok());
          break;
        case 1:
        case 2:
        case 3: {
          uint8_t buf[kRecord];
          Status s = file.Read(buf);
          bool whole = (pos + 1) * kRecord <= model.size();
          ASSERT_EQ(s.ok(), whole) << s.detail();
          if (!whole) {
            EXPECT_EQ(s.code(), dos::kDiskReadError);
            ASSERT_TRUE(file.Seek(pos).ok());
            break;
          }
          ASSERT_EQ(std::string(reinterpret_cast<char*>(buf), kRecord),
                    model.substr(pos * kRecord, kRecord));
          ++pos;
          break;
        }
        case 4:
        case 5: {
          std::string r = Record(static_cast<uint32_t>(random()));
          ASSERT_TRUE(file.Write(reinterpret_cast<const uint8_t*>(r.data())).ok());
          if (model.size() < pos * kRecord) model.resize(pos * kRecord, '\0');
          model.replace(pos * kRecord, std::min(kRecord, model.size() - pos * kRecord),
                        r);
          ++pos;
          break;
        }
        case 6: {
          uint64_t size = 0, at = 0;
          bool at_end = false;
          ASSERT_TRUE(file.Size(&size).ok());
          ASSERT_TRUE(file.Position(&at).ok());
          ASSERT_TRUE(file.AtEnd(&at_end).ok());
          EXPECT_EQ(size, model.size() / kRecord);
          EXPECT_EQ(at, pos);
          EXPECT_EQ(at_end, pos * kRecord >= model.size());
          break;
        }
        case 7:
          ASSERT_TRUE(file.Sync().ok());
          EXPECT_EQ(env.Current().at("f.dat"), model);
          break;
      }
    }
    ASSERT_TRUE(file.Close().ok());
    EXPECT_EQ(env.Current().at("f.dat"), model);
  }
}

TEST(RecordFileTest, OperationsOnAClosedFileFailWithFileNotOpen) {
  MemEnv env({});
  RecordFile file(env, "f.dat", kRecord);
  uint8_t buf[kRecord] = {};
  uint64_t n = 0;
  bool at_end = false;
  EXPECT_EQ(file.Read(buf).code(), dos::kFileNotOpen);
  EXPECT_EQ(file.Write(buf).code(), dos::kFileNotOpen);
  EXPECT_EQ(file.Seek(0).code(), dos::kFileNotOpen);
  EXPECT_EQ(file.Position(&n).code(), dos::kFileNotOpen);
  EXPECT_EQ(file.Size(&n).code(), dos::kFileNotOpen);
  EXPECT_EQ(file.AtEnd(&at_end).code(), dos::kFileNotOpen);
  EXPECT_EQ(file.ReadThroughView().code(), dos::kFileNotOpen);
  EXPECT_EQ(file.Peek(0), nullptr);
  EXPECT_EQ(file.Close().code(), dos::kFileNotOpen);
}

// Peek shows records ahead of the position that the walk's buffer already
// holds, never one it would have to read.
TEST(RecordFileTest, PeekShowsOnlyWhatIsBufferedAhead) {
  constexpr uint32_t kRecords = 3000;  // more than one buffer
  std::string bytes;
  for (uint32_t i = 0; i < kRecords; ++i) bytes += Record(i);
  MemEnv env({{"f.dat", bytes}});
  RecordFile file(env, "f.dat", kRecord);
  ASSERT_TRUE(file.Open().ok());
  EXPECT_EQ(file.Peek(0), nullptr);
  uint8_t buf[kRecord];
  for (uint64_t at = 0; at < kRecords; ++at) {
    ASSERT_TRUE(file.Read(buf).ok());
    if (at != 0 && at != kRecords - 10) continue;
    SCOPED_TRACE("after reading record " + std::to_string(at));
    uint64_t shown = 0;
    while (const uint8_t* ahead = file.Peek(shown)) {
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(ahead), kRecord),
                Record(static_cast<uint32_t>(at + 1 + shown)));
      ++shown;
    }
    EXPECT_GT(shown, 0u);
    EXPECT_LE(at + 1 + shown, kRecords);
    for (uint64_t beyond = shown; beyond < kRecords; beyond += 97)
      EXPECT_EQ(file.Peek(beyond), nullptr);
  }
}

TEST(RecordFileTest, RenameTakesTheNewNameOnlyOnSuccess) {
  MemEnv env({{"a.dat", "a"}, {"b.dat", "b"}});
  RecordFile file(env, "a.dat", kRecord);
  EXPECT_EQ(file.Rename("B.DAT").code(), dos::kAccessDenied);
  EXPECT_EQ(file.name(), "a.dat");
  EXPECT_TRUE(file.Rename("c.dat").ok());
  EXPECT_EQ(file.name(), "c.dat");
  EXPECT_TRUE(file.Open().ok());
}

}  // namespace
}  // namespace ql
