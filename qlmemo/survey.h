// The survey: a quiet walk over the board before the copy. It counts what
// the copy will write, so that a "newext.dat" that cannot fit on the disk is
// refused before anything is written; and for --check it is the walk that
// finds every problem the copy would meet, base by base, rather than the
// first.
#pragma once

#include <cstdint>

#include "common/board_check.h"
#include "common/env.h"
#include "common/failure.h"
#include "common/record_file.h"
#include "qlmemo/copy.h"
#include "qlmemo/screen.h"

namespace ql::memo {

struct BoardSize {
  uint64_t bases = 0;
  uint64_t entries = 0;
  uint32_t descriptions = 0;  // entries with a pointer
  bool in_walk_order = true;  // every pointer is its entry's new number
};

// Walks `bases`, open. In a run (`report` null) it only counts, and lets
// the copy meet and report whatever it cannot read. In a check it also
// reports each directory file that cannot be opened or read whole and each
// pointer past the end of an "extended.dat" of `old_records` records (when
// that file could be opened: `old_records` set).
Stop SurveyBoard(Env& env, RecordFile& bases, Screen& screen, const uint64_t* old_records,
                 CheckReport* report, BoardSize* size);

}  // namespace ql::memo
