// Windows: another program's open of a board file, with the access it asks
// for and what of that it shares with other opens, held while it lives.
#pragma once

#include <windows.h>

#include <filesystem>

namespace ql::testing {

// How most programs open a file: reading and writing, which they share,
// and not its deletion (which a rename takes).
inline constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
inline constexpr DWORD kSharesReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// One row of a test table: which board file another program opens, and how.
struct OtherOpen {
  const char* file;
  DWORD access;
  DWORD share;
};

class OtherProgram {
 public:
  OtherProgram(const std::filesystem::path& path, DWORD access, DWORD share)
      : handle_(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)),
        error_(handle_ == INVALID_HANDLE_VALUE ? GetLastError() : 0) {}
  ~OtherProgram() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  bool has_it() const { return handle_ != INVALID_HANDLE_VALUE; }
  DWORD error() const { return error_; }

 private:
  HANDLE handle_;
  DWORD error_;
};

}  // namespace ql::testing
