// A file being made whose large writes go out on a thread: the host file
// gets every byte in the order written, never from two threads at once,
// and a failed write is reported by the next operation, whatever it is.
#include "common/write_behind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/dos_error.h"

namespace ql {
namespace {

// The host file: bytes in memory, a write that fails on request, and a
// check that no two operations ever overlap.
class HostFile final : public File {
 public:
  struct Shared {
    std::string bytes;
    std::atomic<int> writes{0};
    int fail_write = -1;  // the write (from 0) that fails
    // Closed, the host's writes wait: the test queues several behind the
    // run before the thread makes any of them, however slow the machine.
    std::atomic<bool> open{true};
    bool overlapped = false;
    bool closed = false;
  };
  explicit HostFile(Shared& shared) : s_(shared) {}

  // The test's files are small: every offset fits a size_t.
  Status Read(uint64_t offset, uint8_t* buf, size_t n, size_t* got) override {
    Use use(*this);
    const auto at = static_cast<size_t>(offset);
    *got = at < s_.bytes.size() ? std::min(n, s_.bytes.size() - at) : 0;
    s_.bytes.copy(reinterpret_cast<char*>(buf), *got, at);
    return Status();
  }
  Status Write(uint64_t offset, const uint8_t* buf, size_t n) override {
    while (!s_.open) std::this_thread::yield();
    Use use(*this);
    const auto at = static_cast<size_t>(offset);
    // Slow enough that the run's thread gets ahead and has to wait.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (s_.writes++ == s_.fail_write)
      return Status::Error(dos::kDiskWriteError, "write: injected");
    if (s_.bytes.size() < at + n) s_.bytes.resize(at + n);
    s_.bytes.replace(at, n, reinterpret_cast<const char*>(buf), n);
    return Status();
  }
  Status Size(uint64_t* bytes) override {
    Use use(*this);
    *bytes = s_.bytes.size();
    return Status();
  }
  Status Sync() override {
    Use use(*this);
    return Status();
  }
  Status Close() override {
    Use use(*this);
    s_.closed = true;
    return Status();
  }

 private:
  struct Use {
    explicit Use(HostFile& f) : f_(f) {
      if (f_.in_use_.exchange(true)) f_.s_.overlapped = true;
    }
    ~Use() { f_.in_use_ = false; }
    HostFile& f_;
  };
  Shared& s_;
  std::atomic<bool> in_use_{false};
};

std::string Block(size_t n, size_t seed) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(seed * 31 + i * 7);
  return b;
}

const uint8_t* Data(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// What a tap was handed: each write laid where it went.
struct Tapped {
  std::string bytes;
  std::atomic<bool> in_use{false};
  bool overlapped = false;
  static void Take(void* context, uint64_t offset, const uint8_t* data, size_t n) {
    auto* t = static_cast<Tapped*>(context);
    if (t->in_use.exchange(true)) t->overlapped = true;
    const auto at = static_cast<size_t>(offset);
    if (t->bytes.size() < at + n) t->bytes.resize(at + n);
    t->bytes.replace(at, n, reinterpret_cast<const char*>(data), n);
    t->in_use = false;
  }
};

// And a tap gets every write as the host does, each handed over by the
// next operation that is not a write.
TEST(WriteBehindFileTest, TheHostGetsEveryByteInOrderAndEachOperationSeesThem) {
  HostFile::Shared host;
  WriteBehindFile file(std::make_unique<HostFile>(host));
  Tapped tapped;
  ASSERT_TRUE(file.TapWrites({Tapped::Take, &tapped}));
  std::string want;
  // Large writes and small ones, as a record file's flushes and a short
  // last one come; every other one hands its buffer over, a few bytes
  // longer than the write, and scribbles over the one it gets back.
  const size_t sizes[] = {256 * 1024, 256 * 1024, 100, 256 * 1024, 1 << 20, 70000, 5};
  size_t seed = 0;
  std::vector<uint8_t> mine;
  for (size_t n : sizes) {
    for (int i = 0; i < 3; ++i) {
      const std::string b = Block(n, ++seed);
      if (seed % 2 == 0) {
        mine.assign(b.begin(), b.end());
        mine.resize(b.size() + 3, 0xEE);
        ASSERT_TRUE(file.WriteBuffer(want.size(), &mine, b.size()).ok());
        std::fill(mine.begin(), mine.end(), uint8_t{0xEE});
      } else {
        ASSERT_TRUE(file.Write(want.size(), Data(b), b.size()).ok());
      }
      want += b;
    }
  }
  uint64_t size = 0;
  ASSERT_TRUE(file.Size(&size).ok());
  EXPECT_EQ(size, want.size());
  EXPECT_EQ(tapped.bytes, want);
  // A write over bytes still waiting, then a read of them.
  const std::string over = Block(WriteBehindFile::kLeastBehind, 99);
  ASSERT_TRUE(file.Write(10, Data(over), over.size()).ok());
  want.replace(10, over.size(), over);
  std::string got(over.size() + 20, '\0');
  size_t read = 0;
  ASSERT_TRUE(
      file.Read(0, reinterpret_cast<uint8_t*>(got.data()), got.size(), &read).ok());
  EXPECT_EQ(got, want.substr(0, got.size()));
  ASSERT_TRUE(file.Sync().ok());
  EXPECT_EQ(host.bytes, want);
  EXPECT_EQ(tapped.bytes, want);
  EXPECT_FALSE(tapped.overlapped) << "the tap was called from two threads at once";
  // An ended tap gets no more.
  ASSERT_TRUE(file.TapWrites({nullptr, nullptr}));
  ASSERT_TRUE(file.Write(want.size(), Data(over), over.size()).ok());
  ASSERT_TRUE(file.Sync().ok());
  EXPECT_EQ(tapped.bytes, want);
  ASSERT_TRUE(file.Close().ok());
  EXPECT_TRUE(host.closed);
  EXPECT_FALSE(host.overlapped) << "the host file was used by two threads at once";
}

// The failure of a write that went behind the run comes back at the next
// operation of each kind, and the writes queued after it are dropped.
TEST(WriteBehindFileTest, AFailedWriteIsReportedByTheNextOperation) {
  enum class Next { kWrite, kSmallWrite, kRead, kSize, kSync, kClose, kView };
  for (Next next : {Next::kWrite, Next::kSmallWrite, Next::kRead, Next::kSize,
                    Next::kSync, Next::kClose, Next::kView}) {
    SCOPED_TRACE(static_cast<int>(next));
    HostFile::Shared host;
    host.fail_write = 1;
    auto file = std::make_unique<WriteBehindFile>(std::make_unique<HostFile>(host));
    const std::string b = Block(WriteBehindFile::kLeastBehind, 1);
    // Three writes go behind; the second fails.
    host.open = false;
    bool queued = true;
    for (size_t i = 0; i < 3; ++i)
      queued = file->Write(i * b.size(), Data(b), b.size()).ok() && queued;
    host.open = true;
    ASSERT_TRUE(queued);
    // Whatever comes next waits for them, or, for a write, comes after a
    // failure already seen.
    while (host.writes < 2) std::this_thread::yield();
    Status s;
    uint8_t byte = 0;
    size_t got = 0;
    uint64_t size = 0;
    std::unique_ptr<FileView> view;
    switch (next) {
      case Next::kWrite:
        // Until the thread has seen the failure a write may still go behind.
        for (int i = 0; i < 100 && s.ok(); ++i) s = file->Write(0, Data(b), b.size());
        break;
      case Next::kSmallWrite:
        s = file->Write(0, &byte, 1);
        break;
      case Next::kRead:
        s = file->Read(0, &byte, 1, &got);
        break;
      case Next::kSize:
        s = file->Size(&size);
        break;
      case Next::kSync:
        s = file->Sync();
        break;
      case Next::kClose:
        s = file->Close();
        break;
      case Next::kView:
        s = file->View(&view);
        break;
    }
    EXPECT_EQ(s.code(), dos::kDiskWriteError) << s.detail();
    if (next != Next::kWrite) {
      // The write after the failed one was dropped.
      EXPECT_EQ(host.bytes.size(), b.size());
    }
    // Reported once: the file goes on as any file does after a failure.
    if (next != Next::kClose) {
      EXPECT_TRUE(file->Sync().ok());
    }
    file.reset();
    EXPECT_FALSE(host.overlapped);
  }
}

// A file destroyed unclosed, as a run that stopped leaves one, still hands
// the host every write first.
TEST(WriteBehindFileTest, DestroyedOpenItStillWritesWhatItHeld) {
  HostFile::Shared host;
  std::string want;
  {
    WriteBehindFile file(std::make_unique<HostFile>(host));
    for (size_t i = 0; i < 6; ++i) {
      const std::string b = Block(WriteBehindFile::kLeastBehind * 2, i);
      ASSERT_TRUE(file.Write(want.size(), Data(b), b.size()).ok());
      want += b;
    }
  }
  EXPECT_EQ(host.bytes, want);
  EXPECT_FALSE(host.overlapped);
}

}  // namespace
}  // namespace ql
