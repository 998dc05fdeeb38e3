// The one walk over the board: the bases in "fbases.dat" order, and each
// base's entries in the order of its directory file. Every step of a run
// that looks at the entries is a visitor of this walk; the walk reads, and
// the visitor decides what each record means to its step.
#pragma once

#include <cstdint>

#include "common/env.h"
#include "common/failure.h"
#include "common/record_file.h"
#include "qlmemo/screen.h"

namespace ql::memo {

// An entry as the walk has just read it.
struct EntryAt {
  RecordFile& dir;  // its directory file, positioned just past it
  uint64_t number;  // its record number in the directory file
  // dir_entry::kSize bytes, as read, where the directory file buffers
  // them (RecordFile::ReadInPlace): until the next call on `dir`.
  uint8_t* bytes;
  int32_t pointer;  // its DescPointer
};

// What a step does with what the walk reads. Each hook may end the run
// with a Stop; the walk then stops too.
class BoardVisitor {
 public:
  virtual ~BoardVisitor() = default;
  // A base's record, before its directory file is opened.
  virtual Stop OnBase(uint64_t /*base_no*/, const uint8_t* /*base*/) { return {}; }
  // Every entry, in file order, with a description or not.
  virtual Stop OnEntry(const EntryAt& /*entry*/) { return {}; }
  // Every entry with a description pointer, after OnEntry. Sets
  // `*rewritten` when it has written the entry back, so that the walk makes
  // the directory file durable before its end.
  virtual Stop OnDescription(const EntryAt& entry, bool* rewritten) = 0;
  // The end of a base's directory file, before it is closed (or, written
  // to, set aside to be made durable with others). A visitor that keeps
  // the file open past the walk takes it from `dir` (RecordFile::Release);
  // the walk then closes nothing.
  virtual Stop OnDirEnd(uint64_t /*base_no*/, RecordFile& /*dir*/) { return {}; }
  // A directory file that could not be opened or read whole: by default
  // the walk stops with `stop`. A visitor that only looks may note it and
  // return nothing; the walk then goes on with the next base.
  virtual Stop OnDirFailed(uint64_t /*base_no*/, Stop stop) { return stop; }
  // The end of "fbases.dat", after `bases` bases, every directory file
  // written to durable.
  virtual Stop OnEnd(uint64_t /*bases*/) { return {}; }
  // Whether the visitor looks at the entries. One that needs only the
  // directory files as files returns false: the walk then opens each and
  // goes to OnDirEnd at once, reading no entry.
  virtual bool ReadsEntries() const { return true; }
  // Whether the visitor needs each directory file open. One that needs only
  // its size returns false: the walk then asks the Env for the size, which
  // a host may give without an open, and goes to OnDirSize instead.
  virtual bool OpensDirs() const { return true; }
  // With OpensDirs() false: the size in bytes of the base's directory file.
  virtual Stop OnDirSize(uint64_t /*base_no*/, uint64_t /*bytes*/) { return {}; }
};

// How the walk speaks. The copy, the first walk of a run, names each base
// as it comes to it, and a directory file it cannot open means the run is
// not in a DATA directory; later walks only find what the copy saw.
enum class Announce { kQuiet, kBaseNames };

// Walks `bases`, open, from its first record.
Stop WalkBoard(Env& env, RecordFile& bases, Screen& screen, Announce announce,
               BoardVisitor& visitor);

}  // namespace ql::memo
