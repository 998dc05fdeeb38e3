// Boards whose description pointers jump all over "extended.dat", as after
// an operator sorted the directory files. The executable reads them through
// a view of the file; an in-memory file system offers none, so a run there
// reads them the plain way. Both must end alike, to the byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/dos_error.h"
#include "common/env_wrapper.h"
#include "qlmemo/upgrade.h"
#include "tests/qlmemo/board.h"
#include "tests/support/mem_env.h"
#include "tests/support/string_sink.h"
#include "tests/support/tool_run.h"

namespace ql::memo {
namespace {

using namespace ::ql::memo::testing;
using namespace ::ql::testing;

constexpr int kBases = 3;
constexpr int kEntriesPerBase = 1500;

// Pointers a shuffle of every record, with some entries sharing one and
// some without; each base's descriptions spread over several buffers.
Tree ShuffledBoard(uint32_t seed) {
  std::mt19937 random(seed);
  const int records = kBases * kEntriesPerBase;
  std::vector<int32_t> order(static_cast<size_t>(records));
  for (int i = 0; i < records; ++i) order[static_cast<size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), random);
  Tree board;
  std::string& ext = board["extended.dat"];
  for (int i = 0; i < records; ++i) {
    ext += OldRecord({Line("record " + std::to_string(i), -1, '#'),
                      Line(std::string(static_cast<size_t>(i % 60), 'y'), i % 60)});
  }
  std::string& bases = board["fbases.dat"];
  for (int b = 0; b < kBases; ++b) {
    std::string name = "SORTED" + std::to_string(b);
    bases += FileBase(name);
    std::string& dir = board[name + ".DIR"];
    for (int e = 0; e < kEntriesPerBase; ++e) {
      int32_t pointer = order[static_cast<size_t>(b * kEntriesPerBase + e)];
      if (random() % 10 == 0) pointer = -1;
      if (random() % 20 == 0) pointer = order[random() % order.size()];  // shared
      dir += Entry(pointer, static_cast<uint8_t>(e));
    }
  }
  return board;
}

// The upgrade of a shuffled board, then used, its backup and mark deleted:
// whole nine-line records appended until the file is whole in both layouts
// (a whole number of 1,836 bytes).
Tree UpgradedAndUsed() {
  MemEnv env(ShuffledBoard(4));
  StringSink out, err;
  EXPECT_EQ(RunQlmemo(env, out, err), 0) << err.text();
  Tree upgraded = env.Current();
  upgraded.erase("extended.bak");
  upgraded.erase("qlmemo.upg");
  std::string& ext = upgraded["extended.dat"];
  while (ext.size() % (4 * extended::kSize) != 0) ext += NewRecord({"appended"});
  return upgraded;
}

struct Case {
  const char* name;
  Tree board;
  int exit_status;
};

void SetPointer(std::string& dir_file, size_t entry, int32_t pointer) {
  PutLongint(reinterpret_cast<uint8_t*>(dir_file.data()),
             entry * dir_entry::kSize + dir_entry::kDescPointer, pointer);
}

std::vector<Case> Cases() {
  constexpr int32_t kRecords = kBases * kEntriesPerBase;
  Tree past_end = ShuffledBoard(2);
  SetPointer(past_end["SORTED2.DIR"], 1400, kRecords);
  Tree partial = ShuffledBoard(3);
  partial["extended.dat"].resize(partial["extended.dat"].size() - 1);
  SetPointer(partial["SORTED1.DIR"], 700, kRecords - 1);
  return {
      {"shuffled", ShuffledBoard(1), 0},
      {"a pointer past the end", past_end, dos::kDiskReadError},
      {"a partial last record", partial, dos::kDiskReadError},
      // Refused with the counts of where every pointer landed.
      {"upgraded, its backup and mark deleted", UpgradedAndUsed(), dos::kAccessDenied},
  };
}

TEST(QlmemoOrder, ShuffledPointersEndAsWithPlainReads) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    StringSink operator_lines;
    MemEnv env(c.board);
    StringSink out;
    int status = RunQlmemo(env, out, operator_lines);
    EXPECT_EQ(status, c.exit_status) << out.text();

    TempDir dir;
    WriteTree(dir.path(), c.board);
    ToolResult run = RunTool(QLMEMO_EXE, dir.path());
    EXPECT_EQ(run.exit_status, status);
    EXPECT_EQ(run.out, out.text());
    EXPECT_EQ(run.err, operator_lines.text());
    EXPECT_EQ(TreeDiff(WithoutMarkTimes(env.Current()), ReadTree(dir.path())), "");
  }
}

// Memory said to be `memory` bytes (0: the host does not say), so that a
// board's descriptions are gathered where it is short; counts the opens of
// "newext.dat", of which the gathering makes one more, for its scratch data,
// and in a run that reaches its commit record another, to read the file
// back for the record's sum, which a copy in walk order takes as it writes.
class WithMemory final : public EnvWrapper {
 public:
  WithMemory(Env& target, uint64_t memory) : EnvWrapper(target), memory_(memory) {}
  uint64_t AvailableMemory() override { return memory_; }
  Status Open(const std::string& name, std::unique_ptr<File>* file) override {
    if (name == "newext.dat") ++new_file_opens;
    return EnvWrapper::Open(name, file);
  }
  int new_file_opens = 0;

 private:
  uint64_t memory_;
};

// "extended.dat" a whole number of 1,836 bytes (whole in both layouts), and
// bigger than memory: the copy is gathered all the same, and the nine-line
// reading that tells an upgraded file is fed from it, so that old data is
// upgraded as the copy in walk order upgrades it, orphan records at the end
// or not, and upgraded data (its extended.bak and the mark deleted) is
// refused alike.
TEST(QlmemoOrder, GatheredAtAWholeNumberOf1836Bytes) {
  Tree orphans = ShuffledBoard(1);
  for (int i = 0; i < 9; ++i) orphans["extended.dat"] += OldRecord({Line("orphan")});
  const Case cases[] = {
      {"shuffled", ShuffledBoard(1), 0},
      {"shuffled, nine orphan records at the end", orphans, 0},
      {"upgraded, its backup and mark deleted", UpgradedAndUsed(), dos::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.board.at("extended.dat").size() % 1836, 0u);
    MemEnv plain(c.board);
    WithMemory plain_env(plain, 0);
    StringSink plain_out, plain_err;
    EXPECT_EQ(RunQlmemo(plain_env, plain_out, plain_err), c.exit_status)
        << plain_err.text();

    MemEnv env(c.board);
    WithMemory short_env(env, 512 << 10);
    StringSink out, err;
    EXPECT_EQ(RunQlmemo(short_env, out, err), c.exit_status) << err.text();
    EXPECT_EQ(short_env.new_file_opens,
              plain_env.new_file_opens + (c.exit_status == 0 ? 2 : 1))
        << "the copy was not gathered";
    EXPECT_EQ(out.text(), plain_out.text());
    EXPECT_EQ(err.text(), plain_err.text());
    EXPECT_EQ(
        TreeDiff(WithoutMarkTimes(plain.Current()), WithoutMarkTimes(env.Current())), "");
    if (c.exit_status != 0) {
      EXPECT_EQ(TreeDiff(c.board, env.Current()), "");
      EXPECT_NE(err.text().find("upgraded already"), std::string::npos) << err.text();
    }
  }
}

}  // namespace
}  // namespace ql::memo
