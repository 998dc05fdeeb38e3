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
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bare_file.h"
#include "common/le.h"
#include "common/short_string.h"
#include "qlmemo/journal.h"
#include "qlmemo/records.h"
#include "qluser/records.h"

namespace {

namespace fb = ql::memo::file_base;
namespace de = ql::memo::dir_entry;

using ql::bench::BareFile;
using ql::bench::Rename;
using ql::bench::SyncDir;

constexpr size_t kChunk = 1 << 20;

// Reads the whole file once, throwing the bytes away.
void ReadAll(const std::string& path, std::vector<uint8_t>& buf) {
  BareFile file(path, BareFile::Access::kRead);
  uint64_t offset = 0;
  while (size_t got = file.ReadAt(buf.data(), buf.size(), offset)) offset += got;
}

// Writes `bytes` bytes to a new file and syncs it.
void WriteNew(const std::string& path, uint64_t bytes, const std::vector<uint8_t>& buf) {
  BareFile file(path, BareFile::Access::kCreate);
  for (uint64_t offset = 0; offset < bytes;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), bytes - offset));
    file.WriteAt(buf.data(), n, offset);
    offset += n;
  }
  file.SyncAndClose();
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
  BareFile dir_file(file.path, BareFile::Access::kRead);
  file.first_number = *described;
  uint64_t offset = 0;
  while (size_t got = dir_file.ReadAt(buf.data(), chunk, offset)) {
    for (size_t at = 0; at + de::kSize <= got; at += de::kSize) {
      int32_t pointer = ql::GetLongint(buf.data() + at, de::kDescPointer);
      if (pointer == de::kNoDescription) continue;
      if (pointer != static_cast<int32_t>((*described)++)) file.changes = true;
    }
    offset += got;
  }
}

// Reads the file again and writes back, chunk by chunk, the span of each
// chunk from its first to its last entry whose pointer is not its new
// number, as qlmemo's buffer writes out what it changed; then syncs it.
void RewriteChanged(const DirFile& file, std::vector<uint8_t>& buf) {
  const size_t chunk = buf.size() / de::kSize * de::kSize;
  BareFile dir_file(file.path, BareFile::Access::kReadWrite);
  uint64_t number = file.first_number;
  uint64_t offset = 0;
  while (size_t got = dir_file.ReadAt(buf.data(), chunk, offset)) {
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
      dir_file.WriteAt(buf.data() + begin, end - begin, offset + begin);
    }
    offset += got;
  }
  dir_file.SyncAndClose();
}

void RunMemo(const std::string& dir) {
  std::vector<uint8_t> buf(kChunk);
  // The base list is small: one read of the whole file.
  std::vector<uint8_t> bases;
  {
    std::string path = dir + "/" + ql::memo::kFileBasesName;
    BareFile file(path, BareFile::Access::kRead);
    bases.resize(static_cast<size_t>(file.Size()));
    if (file.ReadAt(bases.data(), bases.size(), 0) != bases.size()) {
      ql::bench::Fail(path, "shorter than its size");
    }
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
  ql::bench::Remove(journal);
}

void RunUser(const std::string& dir) {
  const std::string old_path = dir + "/" + ql::user::kUsersOldName;
  const std::string new_path = dir + "/" + ql::user::kUsersName;
  Rename(new_path, old_path);
  const size_t chunk = kChunk / ql::user::old_user::kSize * ql::user::old_user::kSize;
  std::vector<uint8_t> in(chunk);
  std::vector<uint8_t> out(chunk / ql::user::old_user::kSize * ql::user::user::kSize);
  BareFile old_file(old_path, BareFile::Access::kRead);
  BareFile new_file(new_path, BareFile::Access::kCreate);
  uint64_t read_at = 0;
  uint64_t write_at = 0;
  while (size_t got = old_file.ReadAt(in.data(), in.size(), read_at)) {
    read_at += got;
    size_t n = got / ql::user::old_user::kSize * ql::user::user::kSize;
    new_file.WriteAt(out.data(), n, write_at);
    write_at += n;
  }
  new_file.SyncAndClose();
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
