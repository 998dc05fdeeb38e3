// The Windows calls that the tools' Env makes for the same work: ReadFile
// and WriteFile at an offset through the file pointer (common/windows_io.h),
// FlushFileBuffers, MoveFileExW written through, and a flush of the
// directory where the file system takes one.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "bench/bare_file.h"
#include "common/dos_names.h"
#include "common/windows_io.h"

namespace ql::bench {
namespace {

// ReadFile and WriteFile take a 32-bit count, so longer requests are split: 5 GiB goes as
// 4294967295 bytes and then 1073741825.
constexpr size_t kMaxTransfer = std::numeric_limits<DWORD>::max();

std::wstring Wide(const std::string& path) {
  // The path's bytes are taken as code page 437. wchar_t is 16 bits on Windows, so the UTF-16
  // units copy over one for one.
  std::u16string utf16 = Cp437ToUtf16(path);
  return std::wstring(utf16.begin(), utf16.end());
}

[[noreturn]] void FailWith(const std::string& what, DWORD error) {
  Fail(what, "Windows error " + std::to_string(error));
}

HANDLE Handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

intptr_t Opened(const std::string& path, BareFile::Access access) {
  DWORD disposition = access == BareFile::Access::kCreate ? CREATE_ALWAYS : OPEN_EXISTING;
  DWORD rights =
      access == BareFile::Access::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // Full sharing lets the file be opened, renamed or deleted elsewhere while this handle is open.
  HANDLE h = CreateFileW(Wide(path).c_str(), rights,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not with null.
  if (h == INVALID_HANDLE_VALUE) FailWith(path, GetLastError());
  return reinterpret_cast<intptr_t>(h);
}

}  // namespace

void Fail(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "copy_baseline: %s: %s\n", what.c_str(), why.c_str());
  std::exit(1);
}

BareFile::BareFile(const std::string& path, Access access)
    : path_(path), handle_(Opened(path, access)) {}

BareFile::~BareFile() { Close(); }

size_t BareFile::ReadAt(uint8_t* buf, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    DWORD done = 0;
    DWORD want = static_cast<DWORD>(std::min(n - got, kMaxTransfer));
    // Passes pointer_ along with the handle, since both belong to this one file; another handle
    // needs its own.
    if (!ql::ReadAt(Handle(handle_), &pointer_, offset + got, buf + got, want, &done)) {
      DWORD error = GetLastError();
      // The end of the file can show as this error or as a success with no bytes; both leave the
      // loop with what was read so far, which may be 0.
      if (error == ERROR_HANDLE_EOF) break;
      FailWith(path_, error);
    }
    if (done == 0) break;
    got += done;
  }
  return got;
}

void BareFile::WriteAt(const uint8_t* buf, size_t n, uint64_t offset) {
  size_t put = 0;
  while (put < n) {
    DWORD done = 0;
    DWORD want = static_cast<DWORD>(std::min(n - put, kMaxTransfer));
    if (!ql::WriteAt(Handle(handle_), &pointer_, offset + put, buf + put, want, &done)) {
      FailWith(path_, GetLastError());
    }
    // A success with no bytes would leave `put` where it is and repeat the loop for ever, so it
    // ends the program instead.
    if (done == 0) Fail(path_, "disk full");
    put += done;
  }
}

uint64_t BareFile::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Handle(handle_), &size)) FailWith(path_, GetLastError());
  return static_cast<uint64_t>(size.QuadPart);
}

void BareFile::SyncAndClose() {
  // Must come before CloseHandle, which does not itself force the data to disk.
  if (!FlushFileBuffers(Handle(handle_))) FailWith(path_, GetLastError());
  open_ = false;
  if (!CloseHandle(Handle(handle_))) FailWith(path_, GetLastError());
}

void BareFile::Close() {
  // After SyncAndClose open_ is false, so the destructor does not close a handle value that
  // Windows may have given out again. The result is ignored here.
  if (open_) CloseHandle(Handle(handle_));
  open_ = false;
}

void SyncDir(const std::string& dir) {
  // A directory opens only with backup semantics, and flushes only when
  // opened for writing; FAT volumes and shares refuse, which is no failure.
  HANDLE h = CreateFileW(Wide(dir).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // Only a refusal is let through; a missing directory, for one, still ends the program.
    if (error == ERROR_ACCESS_DENIED) return;
    FailWith(dir, error);
  }
  BOOL flushed = FlushFileBuffers(h);
  // Saved before CloseHandle, which may overwrite the thread's last error.
  DWORD error = flushed ? ERROR_SUCCESS : GetLastError();
  CloseHandle(h);
  // These codes count as the file system declining to flush a directory; another error, such as a
  // failing disk, is fatal.
  if (!flushed && error != ERROR_ACCESS_DENIED && error != ERROR_INVALID_FUNCTION &&
      error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_PARAMETER) {
    FailWith(dir, error);
  }
}

void Rename(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing `to` makes the call fail, where POSIX rename
  // replaces it. Write-through holds the return until the move is on disk.
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    FailWith(from, GetLastError());
  }
}

void Remove(const std::string& path) {
  // DeleteFileW refuses a file with the read-only attribute, so that too ends the program.
  if (!DeleteFileW(Wide(path).c_str())) FailWith(path, GetLastError());
}

}  // namespace ql::bench
