#include "qlmemo/file_sum.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "common/le.h"

namespace ql::memo {
namespace {

constexpr size_t kBlock = 1 << 20;
// So that RunningFileSum, which adds whole steps, gives the same sum.
static_assert(kBlock % Checksum::kStep == 0);

}  // namespace

FileSum RunningFileSum::Finish() const {
  FileSum sum = sum_;
  sum.sum.Add(held_, held_bytes_);
  return sum;
}

Status SumFile(File& file, FileSum* sum) {
  *sum = {};
  // Not zeroed: it is read into before it is summed.
  std::unique_ptr<uint8_t[]> block = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
  for (;;) {
    size_t got = 0;
    QL_TRY(file.Read(sum->bytes, block.get(), kBlock, &got));
    // Every block but the last is whole, so the same bytes always give the
    // same sum.
    sum->sum.Add(block.get(), got);
    sum->bytes += got;
    if (got < kBlock) return Status();
  }
}

namespace {

// Blocks summed in one round, by as many threads as there are to share
// them: the round's sums wait here for their turn.
constexpr size_t kRoundBlocks = 256;
constexpr unsigned kMostThreads = 8;

// Folds the sum of one block into the file's.
void AddBlock(FileSum* sum, const Checksum& block, uint64_t bytes) {
  uint8_t value[sizeof(uint64_t)];
  PutU64(value, 0, block.value());
  sum->sum.Add(value, sizeof value);
  sum->bytes += bytes;
}

Status SumBlockInView(FileView& view, uint64_t offset, uint64_t n, Checksum* block) {
  static_assert(FileView::kScanStep % Checksum::kStep == 0);
  ScanSink sink{[](void* context, const uint8_t* data, size_t k) {
                  static_cast<Checksum*>(context)->Add(data, k);
                },
                block};
  return view.Scan(offset, n, sink);
}

}  // namespace

Status SumViewInBlocks(FileView& view, FileSum* sum) {
  *sum = {};
  const uint64_t size = view.size();
  const uint64_t blocks = (size + kBlock - 1) / kBlock;
  unsigned threads = 1;
  if (view.ScansConcurrently() && blocks > 1) {
    threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
  }
  std::vector<Checksum> sums(kRoundBlocks);
  std::vector<Status> failures(kRoundBlocks);
  for (uint64_t first = 0; first < blocks; first += kRoundBlocks) {
    const size_t round =
        static_cast<size_t>(std::min<uint64_t>(kRoundBlocks, blocks - first));
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i; (i = next++) < round;) {
        const uint64_t offset = (first + i) * kBlock;
        sums[i] = Checksum();
        failures[i] = SumBlockInView(view, offset,
                                     std::min<uint64_t>(kBlock, size - offset), &sums[i]);
      }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads && t < round; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the run's thread takes what is left
      }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    for (size_t i = 0; i < round; ++i) {
      QL_TRY(failures[i]);
      const uint64_t offset = (first + i) * kBlock;
      AddBlock(sum, sums[i], std::min<uint64_t>(kBlock, size - offset));
    }
  }
  return Status();
}

Status SumWholeFileInBlocks(Env& env, const std::string& name, FileSum* sum) {
  *sum = {};
  std::unique_ptr<File> file;
  QL_TRY(env.Open(name, &file));
  std::unique_ptr<FileView> view;
  Status s = file->View(&view);
  bool summed = false;
  if (s.ok() && view != nullptr) {
    // The bytes gone from under the view (a shortened file, a failed disk)
    // are read the usual way, which says which it was.
    summed = SumViewInBlocks(*view, sum).ok();
    view.reset();
    if (!summed) *sum = {};
  }
  if (s.ok() && !summed) {
    // Not zeroed: it is read into before it is summed.
    std::unique_ptr<uint8_t[]> block = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
    for (;;) {
      size_t got = 0;
      s = file->Read(sum->bytes, block.get(), kBlock, &got);
      if (!s.ok() || got == 0) break;
      Checksum block_sum;
      block_sum.Add(block.get(), got);
      AddBlock(sum, block_sum, got);
      if (got < kBlock) break;
    }
  }
  if (!s.ok()) {
    file->Close().IgnoreError();
    return s;
  }
  return file->Close();
}

Status SumWholeFile(Env& env, const std::string& name, FileSum* sum) {
  std::unique_ptr<File> file;
  QL_TRY(env.Open(name, &file));
  QL_TRY(SumFile(*file, sum));
  return file->Close();
}

}  // namespace ql::memo
