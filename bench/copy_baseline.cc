// copy_baseline: the plain file work that an upgrade of a board cannot do
// without, to hold the tools' times against.
//
//   copy_baseline memo DIR   reads "fbases.dat", every directory file and
//                            "extended.dat" once; writes a "newext.dat" of
//                            459 bytes per entry with a pointer and syncs it;
//                            writes and syncs a small journal file and syncs
//                            the directory; writes back, as qlmemo does, the
//                            entries whose pointer is not already their new
//                            number (reading those directory files again) and
//                            syncs each file it wrote to; renames as qlmemo
//                            does, syncing the directory after each rename,
//                            and removes the journal without a sync.
//   copy_baseline user DIR   renames "USERS.DAT" to "USERS.OLD", reads it once
//                            and writes a new "USERS.DAT" of 512 bytes per
//                            whole old record; syncs it and the directory.
//
// Everything moves in chunks of about a megabyte; the bytes written are not a
// conversion, only the right amount.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/short_string.h"
#include "qlmemo/journal.h"
#include "qlmemo/records.h"
#include "qluser/records.h"

namespace {

namespace fb = ql::memo::file_base;
namespace de = ql::memo::dir_entry;

constexpr size_t kChunk = 1 << 20;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "copy_baseline: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

int OpenOrFail(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) Fail(path);
  return fd;
}

// Reads up to `n` bytes at `offset`; fewer only at the end of the file.
size_t ReadAt(int fd, const std::string& path, uint8_t* buf, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) Fail(path);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

void WriteAt(int fd, const std::string& path, const uint8_t* buf, size_t n,
             uint64_t offset) {
  size_t put = 0;
  while (put < n) {
    ssize_t r = ::pwrite(fd, buf + put, n - put, static_cast<off_t>(offset + put));
    if (r < 0) Fail(path);
    put += static_cast<size_t>(r);
  }
}

void SyncAndClose(int fd, const std::string& path) {
  if (::fsync(fd) != 0) Fail(path);
  if (::close(fd) != 0) Fail(path);
}

void SyncDir(const std::string& dir) {
  int fd = OpenOrFail(dir, O_RDONLY | O_DIRECTORY);
  SyncAndClose(fd, dir);
}

// Reads the whole file once, throwing the bytes away.
void ReadAll(const std::string& path, std::vector<uint8_t>& buf) {
  int fd = OpenOrFail(path, O_RDONLY);
  uint64_t offset = 0;
  while (size_t got = ReadAt(fd, path, buf.data(), buf.size(), offset)) offset += got;
  ::close(fd);
}

// Writes `bytes` bytes to a new file and syncs it.
void WriteNew(const std::string& path, uint64_t bytes, const std::vector<uint8_t>& buf) {
  int fd = OpenOrFail(path, O_WRONLY | O_CREAT | O_TRUNC);
  for (uint64_t offset = 0; offset < bytes;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), bytes - offset));
    WriteAt(fd, path, buf.data(), n, offset);
    offset += n;
  }
  SyncAndClose(fd, path);
}

void Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) Fail(from);
}

// The host name of a base's directory file, built as qlmemo builds it.
std::string DirFileName(const uint8_t* base) {
  std::string name;
  if (base[fb::kFlags] & fb::kDirInPath) {
    name = ql::ShortStringText(base + fb::kDirPath, fb::kDirPathCapacity);
  }
  name += ql::ShortStringText(base + fb::kDirName, fb::kDirNameCapacity);
  name += ql::memo::kDirFileSuffix;
  if (name.size() > ql::memo::kDirFileNameCapacity) {
    name.resize(ql::memo::kDirFileNameCapacity);
  }
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// A directory file, and the new number of its first entry with a pointer:
// qlmemo numbers the new records in walk order.
struct DirFile {
  std::string path;
  uint64_t first_number = 0;
  bool changes = false;  // some entry's pointer is not its new number
};

// Reads a directory file through and numbers its entries with a pointer on
// from `*described`.
void CountDescribed(DirFile& file, std::vector<uint8_t>& buf, uint64_t* described) {
  const size_t chunk = buf.size() / de::kSize * de::kSize;
  int fd = OpenOrFail(file.path, O_RDONLY);
  file.first_number = *described;
  uint64_t offset = 0;
  while (size_t got = ReadAt(fd, file.path, buf.data(), chunk, offset)) {
    for (size_t at = 0; at + de::kSize <= got; at += de::kSize) {
      int32_t pointer = ql::GetLongint(buf.data() + at, de::kDescPointer);
      if (pointer == de::kNoDescription) continue;
      if (pointer != static_cast<int32_t>((*described)++)) file.changes = true;
    }
    offset += got;
  }
  ::close(fd);
}

// Reads the file again and writes back, chunk by chunk, the span of each
// chunk from its first to its last entry whose pointer is not its new
// number, as qlmemo's buffer writes out what it changed; then syncs it.
void RewriteChanged(const DirFile& file, std::vector<uint8_t>& buf) {
  const size_t chunk = buf.size() / de::kSize * de::kSize;
  int fd = OpenOrFail(file.path, O_RDWR);
  uint64_t number = file.first_number;
  uint64_t offset = 0;
  while (size_t got = ReadAt(fd, file.path, buf.data(), chunk, offset)) {
    size_t begin = got, end = 0;
    for (size_t at = 0; at + de::kSize <= got; at += de::kSize) {
      int32_t pointer = ql::GetLongint(buf.data() + at, de::kDescPointer);
      if (pointer == de::kNoDescription) continue;
      auto new_pointer = static_cast<int32_t>(number++);
      if (pointer == new_pointer) continue;
      ql::PutLongint(buf.data() + at, de::kDescPointer, new_pointer);
      begin = std::min(begin, at);
      end = at + de::kSize;
    }
    if (begin < end) {
      WriteAt(fd, file.path, buf.data() + begin, end - begin, offset + begin);
    }
    offset += got;
  }
  SyncAndClose(fd, file.path);
}

void RunMemo(const std::string& dir) {
  std::vector<uint8_t> buf(kChunk);
  // The base list is small: one read of the whole file.
  std::vector<uint8_t> bases;
  {
    std::string path = dir + "/" + ql::memo::kFileBasesName;
    int fd = OpenOrFail(path, O_RDONLY);
    struct stat st;
    if (::fstat(fd, &st) != 0) Fail(path);
    bases.resize(static_cast<size_t>(st.st_size));
    if (ReadAt(fd, path, bases.data(), bases.size(), 0) != bases.size()) Fail(path);
    ::close(fd);
  }
  std::vector<DirFile> dir_files;
  uint64_t described = 0;
  for (size_t at = 0; at + fb::kSize <= bases.size(); at += fb::kSize) {
    dir_files.push_back({dir + "/" + DirFileName(bases.data() + at)});
    CountDescribed(dir_files.back(), buf, &described);
  }
  ReadAll(dir + "/" + ql::memo::kExtendedName, buf);
  WriteNew(dir + "/" + ql::memo::kNewExtendedName, described * ql::memo::extended::kSize,
           buf);
  const std::string journal = dir + "/" + ql::memo::kJournalName;
  WriteNew(journal, 16, buf);
  SyncDir(dir);
  for (const DirFile& file : dir_files) {
    if (file.changes) RewriteChanged(file, buf);
  }
  Rename(dir + "/" + ql::memo::kExtendedName, dir + "/" + ql::memo::kExtendedBackupName);
  SyncDir(dir);
  Rename(dir + "/" + ql::memo::kNewExtendedName, dir + "/" + ql::memo::kExtendedName);
  SyncDir(dir);
  if (::unlink(journal.c_str()) != 0) Fail(journal);
}

void RunUser(const std::string& dir) {
  const std::string old_path = dir + "/" + ql::user::kUsersOldName;
  const std::string new_path = dir + "/" + ql::user::kUsersName;
  Rename(new_path, old_path);
  const size_t chunk = kChunk / ql::user::old_user::kSize * ql::user::old_user::kSize;
  std::vector<uint8_t> in(chunk);
  std::vector<uint8_t> out(chunk / ql::user::old_user::kSize * ql::user::user::kSize);
  int old_fd = OpenOrFail(old_path, O_RDONLY);
  int new_fd = OpenOrFail(new_path, O_WRONLY | O_CREAT | O_TRUNC);
  uint64_t read_at = 0;
  uint64_t write_at = 0;
  while (size_t got = ReadAt(old_fd, old_path, in.data(), in.size(), read_at)) {
    read_at += got;
    size_t n = got / ql::user::old_user::kSize * ql::user::user::kSize;
    WriteAt(new_fd, new_path, out.data(), n, write_at);
    write_at += n;
  }
  ::close(old_fd);
  SyncAndClose(new_fd, new_path);
  SyncDir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copy_baseline memo|user DIR\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "memo") {
    RunMemo(argv[2]);
  } else if (mode == "user") {
    RunUser(argv[2]);
  } else {
    std::fprintf(stderr, "usage: copy_baseline memo|user DIR\n");
    return 2;
  }
  return 0;
}
