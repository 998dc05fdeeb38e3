// The bare file calls of copy_baseline, on the host's own interface: the
// calls that the tools' Env makes for the same work, and nothing more. Any
// failure ends the program with the file's name and the system's words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ql::bench {

[[noreturn]] void Fail(const std::string& what, const std::string& why);

class BareFile {
 public:
  enum class Access { kRead, kReadWrite, kCreate };

  BareFile(const std::string& path, Access access);
  ~BareFile();  // closes without a sync
  BareFile(const BareFile&) = delete;
  BareFile& operator=(const BareFile&) = delete;

  // Reads up to `n` bytes at `offset`; fewer only at the end of the file.
  size_t ReadAt(uint8_t* buf, size_t n, uint64_t offset);
  void WriteAt(const uint8_t* buf, size_t n, uint64_t offset);
  uint64_t Size();
  void SyncAndClose();

 private:
  void Close();

  std::string path_;
  intptr_t handle_;  // a descriptor, or a HANDLE on Windows
  // On Windows, where the handle's file pointer is (common/windows_io.h).
  uint64_t pointer_ = 0;
  bool open_ = true;
};

// Makes the names in directory `dir` durable, as the tools do after their
// renames; a file system that does not sync directories is no failure.
void SyncDir(const std::string& dir);
void Rename(const std::string& from, const std::string& to);
void Remove(const std::string& path);

}  // namespace ql::bench
