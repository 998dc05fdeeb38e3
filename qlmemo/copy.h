// The copy: every description that an entry points at, read from the old
// "extended.dat" and written as a nine-line record to "newext.dat" in walk
// order. It changes nothing of the board, and it takes a checksum of every
// record it reads, so that the check before the commit can tell whether
// the board changed meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/checksum.h"
#include "common/env.h"
#include "common/failure.h"
#include "common/record_file.h"
#include "common/worker_pool.h"
#include "qlmemo/file_sum.h"
#include "qlmemo/gather.h"
#include "qlmemo/layout.h"
#include "qlmemo/records.h"
#include "qlmemo/screen.h"
#include "qlmemo/walk.h"

namespace ql::memo {

// What the copy read of the board.
struct BoardRead {
  // Of each base: its record in "fbases.dat", and its directory file
  // whole, as SumWholeFile reads it: the walk reads every byte of it.
  struct Base {
    Checksum record;
    FileSum dir;
  };
  std::vector<Base> bases;
  // Every base's record and every entry, the pointers left out: what the
  // commit record keeps.
  Checksum board;
  uint64_t old_bytes = 0;  // the size of "extended.dat"
  // Gathered, "extended.dat" is bigger than the memory of the run: it is
  // read, not viewed.
  bool gathered = false;
  // "extended.dat" whole, before the walk read any of it.
  FileSum extended;
  uint64_t entries = 0;
  uint32_t descriptions = 0;  // entries with a pointer: records in "newext.dat"
  // Where the pointers land, read as four-line and as nine-line records.
  LayoutEvidence layout{0};
};

class Copy {
 public:
  // `old_file` is "extended.dat" and `new_file` "newext.dat"; both are the
  // run's, so that they stay open, as the board's run time left them, until
  // the run ends.
  Copy(Env& env, Screen& screen, RecordFile& old_file, RecordFile& new_file)
      : env_(env),
        screen_(screen),
        old_file_(old_file),
        new_file_(new_file),
        old_pointers_(env, kNewPointersName, old_pointer::kSize) {}
  ~Copy();
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  // Creates "newext.dat" and "newext.ptr". From here on a failed run must
  // Discard them.
  Stop Create();
  // Opens "extended.dat" and measures it.
  Stop OpenOld();
  // Walks `bases`, copying every description:
  // through a view of "extended.dat" in walk order while it takes at most
  // three quarters of the memory the run can count on, else gathered in
  // its own order (gather.h).
  Stop Run(RecordFile& bases);
  // Makes "newext.dat" and "newext.ptr" complete and durable, with the
  // owner and mode of "extended.dat", and closes all three.
  Stop Close(OperatorLog& log);
  // Removes "newext.dat" and the old pointers: a scratch file the size of
  // the board's descriptions must not keep a full disk full. False, having
  // said why, when one could not be removed.
  bool Discard(OperatorLog& log);

  const BoardRead& read() const { return read_; }
  // The run's threads, for the check's sums too.
  WorkerPool& pool() { return pool_; }
  // Lets go of the view of "extended.dat" that Close kept, on a thread of
  // its own where one can be had: the system takes a while to unmap the
  // pages of a large file, which the re-pointing need not wait for.
  void LetGoOfView();
  // Waits until the view is gone.
  void ViewGone();
  // The sum of "newext.dat" as the copy wrote it, from Close on, where it
  // wrote in file order; otherwise (gathered) none, and the file is read
  // back for it.
  const std::optional<FileSum>& written() const { return written_; }

 private:
  Env& env_;
  Screen& screen_;
  RecordFile& old_file_;
  RecordFile& new_file_;
  // For every new record, in record order, the pointer that named its old one.
  RecordFile old_pointers_;
  BoardRead read_;
  // The threads that build the new records, the walk's own among them, and
  // sum "extended.dat" in blocks.
  WorkerPool pool_{kRunThreads};
  uint64_t old_records_ = 0;  // whole records in "extended.dat"
  std::optional<FileSum> written_;
  // "newext.dat" as it is written, in file order; by its own thread where
  // the file takes the sum (`tapped_`).
  RunningFileSum writing_;
  bool tapped_ = false;
  // Ends the tap, once the writes handed to it are summed.
  void EndTap();
  // For a gathered copy: a second handle on "newext.dat" for the scratch
  // data, and the gathering.
  std::unique_ptr<File> scratch_;
  std::unique_ptr<GatheredCopy> gather_;
  // The walk's view, kept from Close for the check before the commit, whose
  // view of the file then shares its mapping: the pages the walk mapped are
  // not mapped again.
  std::unique_ptr<FileView> kept_view_;
  std::thread letting_go_;  // of the view, where it has a thread
};

}  // namespace ql::memo
