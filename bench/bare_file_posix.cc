/*
 * Works on files through POSIX descriptors, one system call or a short loop of them per operation.
 * Reads and writes carry their own offset through pread and pwrite, so none depends on where an
 * earlier one stopped. A file ends either with SyncAndClose, which syncs its data first, or with
 * the destructor, which only closes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bare_file.h"

namespace ql::bench {
namespace {

int Descriptor(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) Fail(path, std::strerror(errno));
  return fd;
}

int FlagsFor(BareFile::Access access) {
  switch (access) {
    case BareFile::Access::kRead:
      return O_RDONLY;
    case BareFile::Access::kReadWrite:
      return O_RDWR;
    case BareFile::Access::kCreate:
      // Write-only, so ReadAt on a file opened this way fails; an existing file is emptied.
      return O_WRONLY | O_CREAT | O_TRUNC;
  }
  return O_RDONLY;
}

}  // namespace

void Fail(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "copy_baseline: %s: %s\n", what.c_str(), why.c_str());
  std::exit(1);
}

BareFile::BareFile(const std::string& path, Access access)
    : path_(path), handle_(Descriptor(path, FlagsFor(access))) {}

BareFile::~BareFile() { Close(); }

size_t BareFile::ReadAt(uint8_t* buf, size_t n, uint64_t offset) {
  int fd = static_cast<int>(handle_);
  size_t got = 0;
  while (got < n) {
    // pread may return less than asked: with n = 10 and 6 bytes got, the next call asks for 4 at
    // offset + 6. Only 0 means the end.
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) Fail(path_, std::strerror(errno));
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

void BareFile::WriteAt(const uint8_t* buf, size_t n, uint64_t offset) {
  int fd = static_cast<int>(handle_);
  size_t put = 0;
  while (put < n) {
    ssize_t r = ::pwrite(fd, buf + put, n - put, static_cast<off_t>(offset + put));
    if (r < 0) Fail(path_, std::strerror(errno));
    put += static_cast<size_t>(r);
  }
}

uint64_t BareFile::Size() {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) Fail(path_, std::strerror(errno));
  return static_cast<uint64_t>(st.st_size);
}

void BareFile::SyncAndClose() {
  if (::fsync(static_cast<int>(handle_)) != 0) Fail(path_, std::strerror(errno));
  // Cleared so that the destructor does not close the descriptor again, whose number may by then
  // belong to another file.
  open_ = false;
  if (::close(static_cast<int>(handle_)) != 0) Fail(path_, std::strerror(errno));
}

void BareFile::Close() {
  if (open_) ::close(static_cast<int>(handle_));
  open_ = false;
}

void SyncDir(const std::string& dir) {
  // A directory cannot be opened for writing, and fsync accepts a read-only descriptor.
  BareFile d(dir, BareFile::Access::kRead);
  d.SyncAndClose();
}

void Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) Fail(from, std::strerror(errno));
}

void Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) Fail(path, std::strerror(errno));
}

}  // namespace ql::bench
