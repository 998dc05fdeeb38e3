#include "common/record_file.h"

#include <algorithm>
#include <cstring>

#include "common/dos_error.h"

namespace ql {
namespace {

// Large enough that a walk costs few system calls, small enough that four
// open files stay well inside the tools' memory bound.
constexpr size_t kBufferBytes = 256 * 1024;
// A read that jumps away from the buffers fetches only this much.
constexpr size_t kJumpReadBytes = 4096;

}  // namespace

RecordFile::RecordFile(Env& env, std::string name, size_t record_size)
    : env_(env), name_(std::move(name)), record_size_(record_size) {}

RecordFile::~RecordFile() {
  // Only a run that has already stopped leaves a file open: the step that
  // stopped it is what the run reports.
  CloseIfOpen().IgnoreError();
}

Status RecordFile::NotOpen() const {
  return Status::Error(dos::kFileNotOpen, name_ + ": file not open");
}

std::string RecordFile::RecordName(uint64_t byte_offset) const {
  return name_ + ": record " + std::to_string(byte_offset / record_size_);
}

Status RecordFile::CloseIfOpen() { return file_ != nullptr ? Close() : Status(); }

void RecordFile::Reset(std::unique_ptr<File> file, uint64_t size) {
  view_.reset();
  file_ = std::move(file);
  file_size_ = size;
  pos_ = 0;
  buf_len_ = jump_len_ = dirty_begin_ = dirty_end_ = 0;
}

Status RecordFile::Open() {
  QL_TRY(CloseIfOpen());
  std::unique_ptr<File> file;
  QL_TRY(env_.Open(name_, &file));
  uint64_t size = 0;
  Status s = file->Size(&size);
  if (!s.ok()) {
    // Nothing was written through it: the size's failure is the news.
    file->Close().IgnoreError();
    return s;
  }
  Reset(std::move(file), size);
  return Status();
}

Status RecordFile::Create() {
  QL_TRY(CloseIfOpen());
  std::unique_ptr<File> file;
  QL_TRY(env_.Create(name_, &file));
  Reset(std::move(file), 0);
  return Status();
}

bool RecordFile::Buffered(uint64_t offset, size_t n) const {
  return offset >= buf_offset_ && offset + n <= buf_offset_ + buf_len_;
}

Status RecordFile::Flush() {
  if (dirty_end_ <= dirty_begin_) return Status();
  size_t begin = dirty_begin_;
  size_t end = dirty_end_;
  dirty_begin_ = dirty_end_ = 0;
  QL_TRY(file_->Write(buf_offset_ + begin, buf_.data() + begin, end - begin));
  file_->StartWriteback(buf_offset_ + begin, end - begin);
  return Status();
}

Status RecordFile::Read(uint8_t* record) {
  if (file_ == nullptr) return NotOpen();
  if (view_ != nullptr && pos_ <= view_->size() && record_size_ <= view_->size() - pos_) {
    if (view_->Copy(pos_, record, record_size_).ok()) {
      pos_ += record_size_;
      return Status();
    }
    // The bytes went from under the view: a shortened file or a failed
    // disk. Read them the usual way, which says which it was.
    view_.reset();
  }
  uint8_t* from = nullptr;
  QL_TRY(Fetch(&from));
  std::memcpy(record, from, record_size_);
  pos_ += record_size_;
  return Status();
}

Status RecordFile::ReadInPlace(uint8_t** record) {
  if (file_ == nullptr) return NotOpen();
  // A view's bytes are not the caller's to change: the record is read
  // into a buffer of its own.
  if (view_ != nullptr) {
    in_place_.Grow(record_size_);
    QL_TRY(Read(in_place_.data()));
    *record = in_place_.data();
    return Status();
  }
  QL_TRY(Fetch(record));
  pos_ += record_size_;
  return Status();
}

// A read outside both buffers that carries on from one of them, or starts a
// walk, refills the main buffer; any other is a jump (a description pointer
// to an earlier record, say) and goes to the small jump buffer, so that the
// walk's own buffer survives it.
Status RecordFile::Fetch(uint8_t** from) {
  if (Buffered(pos_, record_size_)) {
    *from = buf_.data() + (pos_ - buf_offset_);
  } else if (pos_ >= jump_offset_ && pos_ + record_size_ <= jump_offset_ + jump_len_) {
    *from = jump_.data() + (pos_ - jump_offset_);
  } else {
    QL_TRY(Flush());
    auto follows = [this](uint64_t offset, size_t len) {
      return len > 0 && pos_ >= offset && pos_ <= offset + len;
    };
    bool walking = buf_len_ == 0 || follows(buf_offset_, buf_len_) ||
                   follows(jump_offset_, jump_len_);
    KeptBuffer& buf = walking ? buf_ : jump_;
    uint64_t& offset = walking ? buf_offset_ : jump_offset_;
    size_t& len = walking ? buf_len_ : jump_len_;
    size_t want = std::max(record_size_, walking ? kBufferBytes : kJumpReadBytes);
    buf.Grow(want);
    offset = pos_;
    len = 0;
    QL_TRY(file_->Read(pos_, buf.data(), want, &len));
    if (len < record_size_) {
      return Status::Error(dos::kDiskReadError,
                           RecordName(pos_) + ": only " + std::to_string(len) + " of " +
                               std::to_string(record_size_) +
                               " bytes left: the file ends inside the record");
    }
    *from = buf.data();
  }
  return Status();
}

Status RecordFile::Write(const uint8_t* record) {
  uint8_t* placed = nullptr;
  QL_TRY(Place(&placed));
  // A record read in place and written back from there is there already.
  if (placed != record) std::memmove(placed, record, record_size_);
  return Status();
}

Status RecordFile::Place(uint8_t** record) {
  if (file_ == nullptr) return NotOpen();
  // Both may hold the bytes this write replaces.
  jump_len_ = 0;
  view_.reset();
  bool fits = pos_ >= buf_offset_ && pos_ <= buf_offset_ + buf_len_ &&
              pos_ + record_size_ <= buf_offset_ + kBufferBytes;
  if (!fits) {
    QL_TRY(Flush());
    buf_offset_ = pos_;
    buf_len_ = 0;
  }
  buf_.Grow(kBufferBytes);
  size_t at = static_cast<size_t>(pos_ - buf_offset_);
  size_t end = at + record_size_;
  *record = buf_.data() + at;
  if (dirty_end_ <= dirty_begin_) {
    dirty_begin_ = at;
    dirty_end_ = end;
  } else {
    // The bytes between two dirty runs mirror the file, so writing them
    // again is harmless.
    dirty_begin_ = std::min(dirty_begin_, at);
    dirty_end_ = std::max(dirty_end_, end);
  }
  buf_len_ = std::max(buf_len_, end);
  pos_ += record_size_;
  file_size_ = std::max(file_size_, pos_);
  return Status();
}

Status RecordFile::WriteRecords(std::vector<uint8_t>* records, size_t n) {
  if (file_ == nullptr) return NotOpen();
  if (n == 0) return Status();
  jump_len_ = 0;
  view_.reset();
  QL_TRY(Flush());
  // The buffer may hold the bytes these replace; it holds nothing unwritten
  // now, so it can go.
  buf_len_ = 0;
  const size_t bytes = n * record_size_;
  QL_TRY(file_->WriteBuffer(pos_, records, bytes));
  file_->StartWriteback(pos_, bytes);
  pos_ += bytes;
  buf_offset_ = pos_;
  file_size_ = std::max(file_size_, pos_);
  return Status();
}

Status RecordFile::Seek(uint64_t record) {
  if (file_ == nullptr) return NotOpen();
  pos_ = record * record_size_;
  return Status();
}

Status RecordFile::Size(uint64_t* records) const {
  if (file_ == nullptr) return NotOpen();
  *records = file_size_ / record_size_;
  return Status();
}

Status RecordFile::Bytes(uint64_t* bytes) const {
  if (file_ == nullptr) return NotOpen();
  *bytes = file_size_;
  return Status();
}

Status RecordFile::ReadThroughView() {
  if (file_ == nullptr) return NotOpen();
  view_.reset();
  QL_TRY(Flush());
  return file_->View(&view_);
}

void RecordFile::WillRead(uint64_t record) const {
  if (view_ != nullptr) view_->Prefetch(record * record_size_, record_size_);
}

const uint8_t* RecordFile::Peek(uint64_t ahead) const {
  uint64_t offset = pos_ + ahead * record_size_;
  if (file_ == nullptr || !Buffered(offset, record_size_)) return nullptr;
  return buf_.data() + (offset - buf_offset_);
}

Status RecordFile::Sync() {
  if (file_ == nullptr) return NotOpen();
  QL_TRY(Flush());
  return file_->Sync();
}

Status RecordFile::Close() {
  if (file_ == nullptr) return NotOpen();
  Status flushed = Flush();
  view_.reset();
  std::unique_ptr<File> file = std::move(file_);
  Status closed = file->Close();
  buf_len_ = jump_len_ = 0;
  buf_.Clear();
  return flushed.ok() ? closed : flushed;
}

Status RecordFile::Release(std::unique_ptr<File>* file) {
  if (file_ == nullptr) return NotOpen();
  QL_TRY(Flush());
  *file = std::move(file_);
  Reset(nullptr, 0);
  buf_.Clear();
  return Status();
}

}  // namespace ql
