// The copy's new records built on several threads at once. The walk notes
// the pointers of a run of entries, and the batch reads each old record
// through the view of "extended.dat", weighs where it lands and builds its
// nine-line record, a part of the run on each thread. A shuffled board's
// lookups wait on memory, and several threads wait on it side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/env.h"
#include "common/worker_pool.h"
#include "qlmemo/layout.h"

namespace ql::memo {

class DescriptionBatch {
 public:
  // The most pointers a batch holds: 3.8 MB of new records. Each batch
  // wakes the pool's threads and waits for the last of them, which under
  // wine, and on a virtual machine, costs as much as a few hundred records'
  // work: a run of 1,000,000 shuffled entries took 3 to 8% less time than
  // with batches of 2,048.
  static constexpr size_t kMostRecords = 8192;

  DescriptionBatch();

  bool empty() const { return pointers_.empty(); }
  bool full() const { return pointers_.size() == kMostRecords; }
  size_t size() const { return pointers_.size(); }
  // A pointer that names a whole record of `old_view`'s file.
  void Add(int32_t pointer) { pointers_.push_back(pointer); }
  int32_t pointer(size_t i) const { return pointers_[i]; }

  // Builds the new records of the pointers in order, on the threads of
  // `pool`, and adds their landings to `layout`; `as_new` is the same file
  // as nine-line records, looked at where `layout` wants the nine-line
  // reading. Returns how many were built: all but where a record could
  // not be read from a view (a shortened file, a failed disk), from which
  // on nothing is built or weighed, for the caller to read them the usual
  // way, which says what went wrong.
  size_t Build(WorkerPool& pool, FileView& old_view, FileView* as_new,
               LayoutEvidence* layout);
  // The records Build made, one after another, at the start of the buffer.
  const uint8_t* records() const { return records_.data(); }
  // The buffer, for the file to take in place of a copy (File::WriteBuffer):
  // any other may be left there.
  std::vector<uint8_t>* buffer() { return &records_; }

  void Clear() { pointers_.clear(); }

 private:
  std::vector<int32_t> pointers_;
  std::vector<uint8_t> records_;
};

}  // namespace ql::memo
