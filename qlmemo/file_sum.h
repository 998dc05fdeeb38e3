// The checksum of a whole file, to tell whether it still holds every byte it
// held: an edit in place within the same tick of the file system's clock
// leaves the size and the times as they were, so only the bytes can tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/checksum.h"
#include "common/env.h"
#include "common/kept_buffer.h"
#include "common/status.h"
#include "common/whole_records.h"
#include "common/worker_pool.h"

namespace ql::memo {

struct FileSum {
  uint64_t bytes = 0;
  Checksum sum;
  bool operator==(const FileSum& other) const {
    return bytes == other.bytes && sum == other.sum;
  }
};

// The sum that SumWholeFile takes of a file, taken of its bytes in file
// order as a walk reads or writes them, so that a file need not be read
// whole once more for it.
class RunningFileSum {
 public:
  // The checksum takes whole steps straight from `data`; only the bytes of
  // a step split between two calls are copied.
  void Add(const uint8_t* data, size_t n) {
    sum_.bytes += n;
    steps_.Add(data, n, [this](const uint8_t* steps, size_t count) {
      sum_.sum.Add(steps, count * Checksum::kStep);
    });
  }
  // The sum of every byte added.
  FileSum Finish() const;

  // A tap (File::TapWrites) that adds each write of a file made in file
  // order from its start. A write anywhere else (over bytes written
  // already, past the end) is not added, and leaves the sum out of order.
  WriteTap Tap();
  bool in_order() const { return in_order_; }

 private:
  FileSum sum_;
  bool in_order_ = true;
  // Every Add to `sum_` but the last is of whole steps.
  WholeRecords<Checksum::kStep> steps_;
};

// Reads the open `file` from its start to its end, as SumWholeFile does.
Status SumFile(File& file, FileSum* sum);

// The sums of files read one after another, each taken as SumFile takes
// it, but a block of each file is summed on a thread of `pool` while the
// caller reads the next block, of the same file or of the next one: over
// many files, the reads and the sums take the time of the reads alone.
class SumsBehind {
 public:
  explicit SumsBehind(WorkerPool& pool) : pool_(pool) {}

  // Reads the open `file` from its start to its end, and sets `*sum` to its
  // sum once the next Read, or Finish, has returned: until then its last
  // block may not be summed yet: `sum` is not the file before's. Every
  // file read before it is summed by the time this returns, whatever the
  // reads of this one did.
  Status Read(File& file, FileSum* sum);
  // Sums what is left, on this thread.
  void Finish();

 private:
  // A block read and not yet summed.
  struct Waiting {
    const uint8_t* data = nullptr;
    size_t n = 0;
    FileSum* sum = nullptr;
  };
  static void Add(const Waiting& block);

  WorkerPool& pool_;
  KeptBuffer blocks_[2];
  int next_ = 0;  // the block the next read fills
  Waiting waiting_;
};

// How a file is gone through for its sum: through a view where the Env
// gives one, which copies nothing, or with reads, which hold no more of it
// in memory than a block, for a file bigger than the memory of the run.
enum class SumBy { kView, kReads };

// The threads a run shares out its sums in blocks and its new records
// among, its own thread counted.
inline constexpr unsigned kRunThreads = 8;

// The sum of a file taken a block of a megabyte at a time: the checksum of
// the checksums of its blocks, in order. Its blocks are summed on the
// threads of `pool` at once where the whole file is in a view, so that a
// file of many megabytes takes a fraction of the time of a pass. The commit
// record keeps it for the old "extended.dat".
Status SumWholeFileInBlocks(Env& env, const std::string& name, FileSum* sum,
                            WorkerPool& pool, SumBy by = SumBy::kView);
// As SumWholeFileInBlocks, of the file that `view` shows.
Status SumViewInBlocks(FileView& view, FileSum* sum, WorkerPool& pool);

// Reads the file `name` from its start to its end, in large blocks, so that
// the cost is that of reading it once from the page cache.
Status SumWholeFile(Env& env, const std::string& name, FileSum* sum);

}  // namespace ql::memo
