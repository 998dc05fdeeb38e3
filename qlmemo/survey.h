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
#include "qlmemo/layout.h"
#include "qlmemo/screen.h"

namespace ql::memo {

struct BoardSize {
  uint64_t bases = 0;
  uint64_t entries = 0;
  uint32_t descriptions = 0;  // entries with a pointer
};

// The old descriptions, for a check: "extended.dat" open with four-line
// records (`records` of them) and with nine-line ones, and where the
// pointers land in them.
struct OldDescriptions {
  RecordFile& file;
  RecordFile& as_new;
  uint64_t records;
  LayoutEvidence& layout;
};

// Walks `bases`, open. In a run (`report` null) it only counts, and lets
// the copy meet and report whatever it cannot read. In a check it also
// reports each directory file that cannot be opened or read whole, and,
// given `old`, each pointer past its end, and weighs where the others land.
Stop SurveyBoard(Env& env, RecordFile& bases, Screen& screen, OldDescriptions* old,
                 CheckReport* report, BoardSize* size);

// The entries of every directory file of `bases`, open, from the files'
// sizes alone: at most one description each. False when one cannot be
// measured; the survey and the copy then meet and report what is wrong.
bool EntriesAtMost(Env& env, RecordFile& bases, Screen& screen, uint64_t* entries);

}  // namespace ql::memo
