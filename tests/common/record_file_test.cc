#include "common/record_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/dos_error.h"
#include "tests/support/fault_env.h"
#include "tests/support/host_env_test_base.h"
#include "tests/support/mem_env.h"
#include "tests/support/status_matchers.h"

namespace ql {
namespace {

using testing::FaultEnv;
using testing::MemEnv;

constexpr size_t kRecord = 146;

// Record `n` of a test file, every one different.
std::string Record(uint32_t n, size_t size = kRecord) {
  std::string r(size, '\0');
  for (size_t i = 0; i < size; ++i) r[i] = static_cast<char>(n * 7 + i);
  return r;
}

// A long random mix of seeks (also past the end), reads, writes, queries and
// syncs must give what a plain byte array gives: the buffers keep every
// operation's meaning. On a host file the walk may read through a view, taken
// again now and then and ended by each write; where the host offers none, the
// reads are plain ones.
struct Walk {
  const char* what;
  bool host_file;  // a file of the host Env, else one in memory
  bool views;
  size_t record_size;
  uint32_t records;  // in the file at the start, then a partial one
  uint32_t seeds;
  int steps;
  // How often each step comes, out of their sum.
  int seek, read, write, query, sync, view;
};

constexpr Walk kWalks[] = {
    {"in memory", false, false, 146, 3000, 20, 4000, 1, 3, 2, 1, 1, 0},
    // Few pages, so that the views are taken again often; mostly reads.
    {"host file through views", true, true, 204, 300, 5, 3000, 5, 9, 1, 1, 0, 1},
};

class RecordFileWalkTest : public testing::HostEnvTestBase {};

TEST_F(RecordFileWalkTest, BehavesLikeAPlainByteArray) {
  for (const Walk& w : kWalks) {
    for (uint32_t seed = 1; seed <= w.seeds; ++seed) {
      SCOPED_TRACE(std::string(w.what) + ", seed " + std::to_string(seed));
      const size_t size = w.record_size;
      std::string model;
      for (uint32_t i = 0; i < w.records; ++i) model += Record(i, size);
      model += "tail";
      MemEnv mem({{"f.dat", model}});
      if (w.host_file) testing::WriteTree(dir_.path(), {{"f.dat", model}});
      Env& env = w.host_file ? env_ : static_cast<Env&>(mem);
      auto contents = [&] {
        return w.host_file ? testing::ReadTree(dir_.path())["f.dat"]
                           : mem.Current().at("f.dat");
      };

      std::mt19937 random(seed);
      RecordFile file(env, "f.dat", size);
      ASSERT_OK(file.Open());
      if (w.views) {
        ASSERT_OK(file.ReadThroughView());
      }
      const int total = w.seek + w.read + w.write + w.query + w.sync + w.view;
      size_t pos = 0;
      for (int step = 0; step < w.steps; ++step) {
        int pick = static_cast<int>(random() % static_cast<uint32_t>(total));
        if ((pick -= w.seek) < 0) {
          pos = random() % (model.size() / size + 5);
          ASSERT_OK(file.Seek(pos));
        } else if ((pick -= w.read) < 0) {
          // Half the reads leave the record where it is buffered, and half
          // of those change it there and write it back, as the walk that
          // re-points an entry does.
          const bool in_place = random() % 2 == 0;
          std::string buf(size, '\0');
          uint8_t* at = nullptr;
          Status s = in_place ? file.ReadInPlace(&at)
                              : file.Read(reinterpret_cast<uint8_t*>(buf.data()));
          bool whole = (pos + 1) * size <= model.size();
          ASSERT_EQ(s.ok(), whole) << s.detail();
          if (!whole) {
            EXPECT_EQ(s.code(), dos::kDiskReadError);
            ASSERT_OK(file.Seek(pos));
            continue;
          }
          if (in_place) buf.assign(reinterpret_cast<const char*>(at), size);
          ASSERT_EQ(buf, model.substr(pos * size, size));
          if (in_place && random() % 2 == 0) {
            ASSERT_OK(file.Seek(pos));
            at[size / 2] ^= 0x5A;
            ASSERT_OK(file.Write(at));
            model[pos * size + size / 2] ^= 0x5A;
          }
          ++pos;
        } else if ((pick -= w.write) < 0) {
          std::string r = Record(static_cast<uint32_t>(random()), size);
          ASSERT_OK(file.Write(reinterpret_cast<const uint8_t*>(r.data())));
          if (model.size() < pos * size) model.resize(pos * size, '\0');
          model.replace(pos * size, std::min(size, model.size() - pos * size), r);
          ++pos;
        } else if ((pick -= w.query) < 0) {
          uint64_t records = 0, at = 0;
          bool at_end = false;
          ASSERT_OK(file.Size(&records));
          ASSERT_OK(file.Position(&at));
          ASSERT_OK(file.AtEnd(&at_end));
          EXPECT_EQ(records, model.size() / size);
          EXPECT_EQ(at, pos);
          EXPECT_EQ(at_end, pos * size >= model.size());
        } else if ((pick -= w.sync) < 0) {
          ASSERT_OK(file.Sync());
          EXPECT_EQ(contents(), model);
        } else {
          ASSERT_OK(file.ReadThroughView());
        }
      }
      ASSERT_OK(file.Close());
      EXPECT_EQ(contents(), model);
    }
  }
}

TEST(RecordFileTest, OperationsOnAClosedFileFailWithFileNotOpen) {
  MemEnv env({});
  RecordFile file(env, "f.dat", kRecord);
  uint8_t buf[kRecord] = {};
  uint64_t n = 0;
  bool at_end = false;
  uint8_t* in_place = nullptr;
  EXPECT_EQ(file.Read(buf).code(), dos::kFileNotOpen);
  EXPECT_EQ(file.ReadInPlace(&in_place).code(), dos::kFileNotOpen);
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
