#include "qlmemo/file_sum.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/kept_buffer.h"
#include "common/worker_pool.h"

namespace ql::memo {
namespace {

constexpr size_t kBlock = 1 << 20;
// So that RunningFileSum, which adds whole steps, gives the same sum.
static_assert(kBlock % Checksum::kStep == 0);

// Reads the open `file` from its start to its end a block at a time, and
// hands each block read to `take(data, n)`. Every block but the last is
// whole, so that the same bytes are always cut the same way.
template <typename Take>
Status ReadBlocks(File& file, Take take) {
  KeptBuffer block;
  block.Grow(kBlock);
  for (uint64_t at = 0;;) {
    size_t got = 0;
    QL_TRY(file.Read(at, block.data(), kBlock, &got));
    if (got > 0) take(static_cast<const uint8_t*>(block.data()), got);
    at += got;
    if (got < kBlock) return Status();
  }
}

}  // namespace

FileSum RunningFileSum::Finish() const {
  FileSum sum = sum_;
  sum.sum.Add(steps_.held(), steps_.held_bytes());
  return sum;
}

WriteTap RunningFileSum::Tap() {
  return {[](void* context, uint64_t offset, const uint8_t* data, size_t n) {
            auto* running = static_cast<RunningFileSum*>(context);
            if (!running->in_order_ || offset != running->sum_.bytes) {
              running->in_order_ = false;
              return;
            }
            running->Add(data, n);
          },
          this};
}

Status SumFile(File& file, FileSum* sum) {
  *sum = {};
  return ReadBlocks(file, [sum](const uint8_t* data, size_t n) {
    sum->sum.Add(data, n);
    sum->bytes += n;
  });
}

void SumsBehind::Add(const Waiting& block) {
  block.sum->sum.Add(block.data, block.n);
  block.sum->bytes += block.n;
}

Status SumsBehind::Read(File& file, FileSum* sum) {
  *sum = {};
  // As ReadBlocks reads, each block beside the sum of the one before.
  for (uint64_t at = 0;;) {
    KeptBuffer& block = blocks_[next_];
    block.Grow(kBlock);
    size_t got = 0;
    Status read;
    const Waiting summed = waiting_;
    pool_.RunBeside([&] { read = file.Read(at, block.data(), kBlock, &got); },
                    summed.sum != nullptr ? 1 : 0, [&](size_t) { Add(summed); });
    waiting_ = {};
    QL_TRY(read);
    if (got > 0) {
      waiting_ = {block.data(), got, sum};
      next_ = 1 - next_;
    }
    at += got;
    if (got < kBlock) return Status();
  }
}

void SumsBehind::Finish() {
  if (waiting_.sum != nullptr) Add(waiting_);
  waiting_ = {};
}

namespace {

// Blocks summed in one round, by as many threads as there are to share
// them: the round's sums wait here for their turn.
constexpr size_t kRoundBlocks = 256;

// Folds the sum of one block into the file's.
void AddBlock(FileSum* sum, const Checksum& block, uint64_t bytes) {
  sum->sum.AddValueOf(block);
  sum->bytes += bytes;
}

Status SumBlockInView(FileView& view, uint64_t offset, uint64_t n, Checksum* block) {
  static_assert(FileView::kScanStep % Checksum::kStep == 0);
  // Several threads fault on blocks of their own. A file not in memory
  // would come from the disk a few pages a fault, and the system stops
  // reading ahead for a mapping that misses as often as that.
  view.WillScan(offset, n);
  ScanSink sink{[](void* context, const uint8_t* data, size_t k) {
                  static_cast<Checksum*>(context)->Add(data, k);
                },
                block};
  return view.Scan(offset, n, sink);
}

}  // namespace

Status SumViewInBlocks(FileView& view, FileSum* sum, WorkerPool& pool) {
  *sum = {};
  const uint64_t size = view.size();
  const uint64_t blocks = (size + kBlock - 1) / kBlock;
  std::vector<Checksum> sums(kRoundBlocks);
  std::vector<Status> failures(kRoundBlocks);
  for (uint64_t first = 0; first < blocks; first += kRoundBlocks) {
    const size_t round =
        static_cast<size_t>(std::min<uint64_t>(kRoundBlocks, blocks - first));
    auto sum_block = [&](size_t i) {
      const uint64_t offset = (first + i) * kBlock;
      sums[i] = Checksum();
      failures[i] = SumBlockInView(view, offset,
                                   std::min<uint64_t>(kBlock, size - offset), &sums[i]);
    };
    // A window that moves cannot be read by two threads at once.
    if (view.ScansConcurrently()) {
      pool.Run(round, sum_block);
    } else {
      for (size_t i = 0; i < round; ++i) sum_block(i);
    }
    for (size_t i = 0; i < round; ++i) {
      QL_TRY(failures[i]);
      const uint64_t offset = (first + i) * kBlock;
      AddBlock(sum, sums[i], std::min<uint64_t>(kBlock, size - offset));
    }
  }
  return Status();
}

Status SumWholeFileInBlocks(Env& env, const std::string& name, FileSum* sum,
                            WorkerPool& pool, SumBy by) {
  *sum = {};
  std::unique_ptr<File> file;
  QL_TRY(env.Open(name, &file));
  std::unique_ptr<FileView> view;
  Status s = by == SumBy::kView ? file->View(&view) : Status();
  bool summed = false;
  if (s.ok() && view != nullptr) {
    // The bytes gone from under the view (a shortened file, a failed disk)
    // are read the usual way, which says which it was.
    summed = SumViewInBlocks(*view, sum, pool).ok();
    view.reset();
    if (!summed) *sum = {};
  }
  if (s.ok() && !summed) {
    s = ReadBlocks(*file, [sum](const uint8_t* data, size_t n) {
      Checksum block;
      block.Add(data, n);
      AddBlock(sum, block, n);
    });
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
