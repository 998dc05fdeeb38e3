#include "common/record_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/dos_error.h"
#include "tests/support/fault_env.h"
#include "tests/support/mem_env.h"
#include "tests/support/status_matchers.h"

namespace ql {
namespace {

using testing::FaultEnv;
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
    ASSERT_OK(file.Open());
    size_t pos = 0;
    for (int step = 0; step < 4000; ++step) {
      size_t records = model.size() / kRecord;
      switch (random() % 8) {
        case 0:  // jump anywhere, also past the end
          pos = random() % (records + 5);
          ASSERT_OK(file.Seek(pos));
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
            ASSERT_OK(file.Seek(pos));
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
          ASSERT_OK(file.Write(reinterpret_cast<const uint8_t*>(r.data())));
          if (model.size() < pos * kRecord) model.resize(pos * kRecord, '\0');
          model.replace(pos * kRecord, std::min(kRecord, model.size() - pos * kRecord),
                        r);
          ++pos;
          break;
        }
        case 6: {
          uint64_t size = 0, at = 0;
          bool at_end = false;
          ASSERT_OK(file.Size(&size));
          ASSERT_OK(file.Position(&at));
          ASSERT_OK(file.AtEnd(&at_end));
          EXPECT_EQ(size, model.size() / kRecord);
          EXPECT_EQ(at, pos);
          EXPECT_EQ(at_end, pos * kRecord >= model.size());
          break;
        }
        case 7:
          ASSERT_OK(file.Sync());
          EXPECT_EQ(env.Current().at("f.dat"), model);
          break;
      }
    }
    ASSERT_OK(file.Close());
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

// Opening again closes the file first; the buffered record goes out then,
// and a failure of that write must not be lost.
TEST(RecordFileTest, ReopeningReportsTheFailedWriteOfTheCloseBeforeIt) {
  for (bool create : {false, true}) {
    SCOPED_TRACE(create ? "Create" : "Open");
    MemEnv mem(testing::Tree{{"f.dat", ""}});
    FaultEnv env(mem);
    RecordFile file(env, "f.dat", kRecord);
    ASSERT_OK(file.Open());  // operations 1 and 2: open and size
    uint8_t buf[kRecord] = {};
    ASSERT_OK(file.Write(buf));
    env.Arm(1, FaultEnv::Action::kFail, dos::kDiskWriteError);
    Status s = create ? file.Create() : file.Open();
    EXPECT_EQ(s.code(), dos::kDiskWriteError) << s.detail();
  }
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

}  // namespace
}  // namespace ql
