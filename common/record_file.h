// A file of fixed-size records with no header, numbered from 0.
//
// Every operation keeps the meaning the board's run time gave it; reads and
// writes go through one buffer so that a walk over a large file costs a
// system call per buffer, not per record. Data written is in the file once
// Close (or Sync) has returned; a RecordFile destroyed while open writes out
// what it holds, as the operating system did for files left open at the end
// of a program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/kept_buffer.h"
#include "common/status.h"

namespace ql {

class RecordFile {
 public:
  RecordFile(Env& env, std::string name, size_t record_size);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  const std::string& name() const { return name_; }

  // Opens an existing file for reading and writing. A file this object
  // still holds open is closed first, and a failure of that close is the
  // result.
  Status Open();
  // Creates the file for reading and writing, emptying one that exists;
  // closes a file still open first, as Open does.
  Status Create();

  // Reads the record at the current position and advances by one; fails
  // with error 100 when less than a whole record is left.
  Status Read(uint8_t* record);
  // As Read, but the record is left where it is buffered: `*record` points
  // at its bytes, which stay there until the next call on this file. The
  // caller may change them there only to Write the same record from them
  // next, which then copies nothing.
  Status ReadInPlace(uint8_t** record);
  // Writes a record at the current position and advances by one.
  Status Write(const uint8_t* record);
  // As Write, but the record is made where it is buffered: `*record` is
  // where its bytes go, to be filled in before the next call on this file.
  Status Place(uint8_t** record);

  // As `n` calls of Write with the records one after another at the start
  // of `*records`, but written to the file in one piece, not through the
  // buffer: the file may keep `*records` and leave another buffer there
  // (File::WriteBuffer).
  Status WriteRecords(std::vector<uint8_t>* records, size_t n);
  // File::TapWrites of the open file: the records written reach the tap as
  // the buffer goes to the file. False where none is open.
  bool TapWrites(WriteTap tap) { return file_ != nullptr && file_->TapWrites(tap); }

  // Moves to `record`; the position is not compared with the file's size.
  // Seek and Position fail only on a file not open (error 103), as the run
  // time's did; the tools keep the system's messages for that failure.
  Status Seek(uint64_t record);
  Status Position(uint64_t* record) const {
    if (file_ == nullptr) return NotOpen();
    *record = pos_ / record_size_;
    return Status();
  }
  // The size in whole records; a partial record at the end is not counted.
  Status Size(uint64_t* records) const;
  // The size in bytes, a partial record at the end included.
  Status Bytes(uint64_t* bytes) const;
  // True when the position is at or past the last byte of the file.
  Status AtEnd(bool* at_end) const {
    if (file_ == nullptr) return NotOpen();
    *at_end = pos_ >= file_size_;
    return Status();
  }

  // From now on reads through a read-only view of the file, where the Env
  // offers one, so that reads scattered over a large file cost no system call
  // each; elsewhere reads stay as they were. The view shows the file as it is
  // now: the next write ends it.
  Status ReadThroughView();
  // The view that reads go through, or null.
  FileView* view() const { return view_.get(); }
  // Hands that view to the caller, who may keep it past the close; reads
  // go the plain way from then on.
  std::unique_ptr<FileView> TakeView() { return std::move(view_); }

  // A hint that `record` will be read soon: through a view, its bytes start
  // on their way from memory, so that reads jumping about a large file do not
  // each wait for them. Elsewhere it does nothing.
  void WillRead(uint64_t record) const;
  // The record `ahead` records past the position, if it is in the buffer
  // already: the walk can look at what comes without reading it. Null
  // otherwise.
  const uint8_t* Peek(uint64_t ahead) const;

  // Writes out what is buffered and waits until it is on the disk.
  Status Sync();
  Status Close();

  bool is_open() const { return file_ != nullptr; }
  // Writes out what is buffered and hands the open file to the caller, who
  // keeps it open past this object: the file is still held for what its
  // opening allows (Env::Open). This object is then as one closed.
  Status Release(std::unique_ptr<File>* file);

 private:
  Status NotOpen() const;
  Status CloseIfOpen();
  void Reset(std::unique_ptr<File> file, uint64_t size);
  Status Flush();
  bool Buffered(uint64_t offset, size_t n) const;
  // Where the record at the position is buffered, read into a buffer
  // first where it is not there yet; the position stays.
  Status Fetch(uint8_t** from);
  std::string RecordName(uint64_t byte_offset) const;

  Env& env_;
  std::string name_;
  size_t record_size_;
  std::unique_ptr<File> file_;
  uint64_t pos_ = 0;        // byte position
  uint64_t file_size_ = 0;  // bytes, counting what is still buffered

  // The buffer holds the file's bytes [buf_offset_, buf_offset_ + buf_len_),
  // of which [dirty_begin_, dirty_end_) are not yet written to the file.
  KeptBuffer buf_;
  uint64_t buf_offset_ = 0;
  size_t buf_len_ = 0;
  size_t dirty_begin_ = 0;
  size_t dirty_end_ = 0;
  // Records read away from the walk: the file's bytes [jump_offset_,
  // jump_offset_ + jump_len_), never dirty.
  KeptBuffer jump_;
  uint64_t jump_offset_ = 0;
  size_t jump_len_ = 0;
  std::unique_ptr<FileView> view_;
  KeptBuffer in_place_;  // a record ReadInPlace read through the view
};

}  // namespace ql
