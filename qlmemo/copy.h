// The copy: every description that an entry points at, read from the old
// "extended.dat" and written as a nine-line record to "newext.dat" in walk
// order. It changes nothing of the board, and it takes a checksum of every
// record it reads, so that the check before the commit can tell whether
// the board changed meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/checksum.h"
#include "common/env.h"
#include "common/failure.h"
#include "common/record_file.h"
#include "qlmemo/file_sum.h"
#include "qlmemo/gather.h"
#include "qlmemo/layout.h"
#include "qlmemo/screen.h"
#include "qlmemo/walk.h"

namespace ql::memo {

// What the copy read of the board.
struct BoardRead {
  // Of each base: its record in "fbases.dat", and its directory file.
  struct Base {
    Checksum record;
    Checksum dir;
  };
  std::vector<Base> bases;
  // Every base's record and every entry, the pointers left out: what the
  // commit record keeps.
  Checksum board;
  uint64_t old_bytes = 0;  // the size of "extended.dat"
  // "extended.dat" whole, before the walk read any of it.
  FileSum extended;
  uint64_t entries = 0;
  uint32_t descriptions = 0;  // entries with a pointer: records in "newext.dat"
  // Where the pointers land, read as four-line and as nine-line records.
  LayoutEvidence layout{0};
};

// Goes on when `entry`'s pointer names a record of an "extended.dat" of
// `old_records` whole records; a run-time error otherwise.
Stop CheckPointer(const EntryAt& entry, uint64_t old_records);

// Adds where `pointer` lands to `layout`: `old_record`, the four-line record
// it names, and the nine-line record of that number, read from `as_new`
// ("extended.dat" open with nine-line records) while the layout wants it.
Stop WeighLanding(const uint8_t* old_record, RecordFile& as_new, int32_t pointer,
                  LayoutEvidence* layout);

class Copy {
 public:
  // `old_file` is "extended.dat" and `new_file` "newext.dat"; both are the
  // run's, so that they stay open, as the board's run time left them, until
  // the run ends.
  Copy(Env& env, Screen& screen, RecordFile& old_file, RecordFile& new_file)
      : env_(env), screen_(screen), old_file_(old_file), new_file_(new_file) {}

  // Creates "newext.dat". From here on a failed run must Discard it.
  Stop Create();
  // Opens "extended.dat" and walks `bases`, copying every description:
  // through a view of "extended.dat" in walk order while it takes at most
  // three quarters of the memory the run can count on, else gathered in
  // its own order (gather.h).
  Stop Run(RecordFile& bases);
  // Makes "newext.dat" complete and durable, with the owner and mode of
  // "extended.dat", and closes both.
  Stop Close(OperatorLog& log);
  // Removes "newext.dat": a scratch file the size of the board's
  // descriptions must not keep a full disk full. False, having said why,
  // when it could not be removed.
  bool Discard(OperatorLog& log);

  const BoardRead& read() const { return read_; }

 private:
  Env& env_;
  Screen& screen_;
  RecordFile& old_file_;
  RecordFile& new_file_;
  BoardRead read_;
  // For a gathered copy: a second handle on "newext.dat" for the scratch
  // data, and the gathering.
  std::unique_ptr<File> scratch_;
  std::unique_ptr<GatheredCopy> gather_;
};

}  // namespace ql::memo
