// The lock has two parts, each of which the system lets go when the process
// ends, however it ends.
//
// A named mutex keyed on the folder's identity, the volume's serial number
// and the folder's file ID, not on its path: every way of reaching the
// folder (another drive letter, subst, a junction, the short name, other
// letter case) meets in one lock on this machine.
//
// A byte-range lock on the file "qlupgrade.lck" in the folder itself, which
// the file system keeps for every machine that reaches the folder, a share's
// server too. A second handle opened with delete-on-close removes the file
// once the run's handles are closed, so a run leaves no file behind; a file
// that a power cut left is simply locked again by the next run.
#include "common/windows_lock.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "common/dos_error.h"
#include "common/windows_error.h"

namespace ql {
namespace {

constexpr wchar_t kLockFileName[] = L"qlupgrade.lck";
constexpr char kLockFileWhat[] = "qlupgrade.lck, the lock of the DATA directory";

// The locked byte lies far past the end of the empty file, so that a
// program that reads the file never meets the lock.
constexpr DWORD kLockedByte = 0x7FFFFFFF;

// A run that is ending removes its lock file, and for a moment the file
// can be neither opened nor made again; a retry then finds it gone.
constexpr int kOpenAttempts = 40;
constexpr DWORD kOpenRetryMs = 25;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Status Held() {
  return Status::Error(dos::kAccessDenied,
                       "another run of qlmemo or qluser holds this DATA directory");
}

class WindowsLock final : public DirectoryLock {
 public:
  WindowsLock(HANDLE mutex, HANDLE locked, HANDLE remover)
      : mutex_(mutex), locked_(locked), remover_(remover) {}
  ~WindowsLock() override {
    // The file is marked for deletion first, so that no run can lock it
    // again between the release and the deletion; it goes with the last
    // handle, which also lets go of the byte.
    if (remover_ != INVALID_HANDLE_VALUE) CloseHandle(remover_);
    if (locked_ != INVALID_HANDLE_VALUE) CloseHandle(locked_);
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_;
  HANDLE locked_;
  HANDLE remover_;
};

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// The mutex of the current folder's identity, taken.
Status LockIdentity(HANDLE* mutex) {
  HANDLE folder = CreateFileW(L".", FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    return WindowsError("the DATA directory", "open", GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION info;
  BOOL known = GetFileInformationByHandle(folder, &info);
  DWORD error = known ? ERROR_SUCCESS : GetLastError();
  CloseHandle(folder);
  if (!known) return WindowsError("the DATA directory", "identify", error);
  wchar_t name[64];
  std::swprintf(name, sizeof name / sizeof name[0],
                L"Global\\quorlane-upgrade-%08lX-%08lX%08lX", info.dwVolumeSerialNumber,
                info.nFileIndexHigh, info.nFileIndexLow);
  *mutex = CreateMutexW(nullptr, FALSE, name);
  if (*mutex == nullptr)
    return WindowsError("the DATA directory", "lock", GetLastError());
  DWORD got = WaitForSingleObject(*mutex, 0);
  if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) return Status();
  // WAIT_ABANDONED above: a run that was killed held it; it is ours now.
  error = GetLastError();
  CloseHandle(*mutex);
  *mutex = nullptr;
  return got == WAIT_TIMEOUT ? Held() : WindowsError("the DATA directory", "lock", error);
}

// Locks the lock file's byte; held by another run, it is refused. `*kept`
// is false where the file system keeps no byte-range locks (some network
// file systems): the mutex still keeps out a second run on this machine.
Status LockByte(HANDLE file, bool* kept) {
  *kept = true;
  OVERLAPPED at = {};
  at.Offset = kLockedByte;
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return Status();
  DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return Held();
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
    *kept = false;
    return Status();
  }
  return WindowsError(kLockFileWhat, "lock", error);
}

// One try at the lock file: `*again` when it was being removed meanwhile.
// `*locked` stays invalid where the file system keeps no byte-range locks.
Status TryLockFile(HANDLE* locked, HANDLE* remover, bool* again) {
  *again = false;
  HANDLE file = CreateFileW(kLockFileName, GENERIC_READ | GENERIC_WRITE, kShareAll,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *again = error == ERROR_ACCESS_DENIED;
    return WindowsError(kLockFileWhat, "create", error);
  }
  bool kept = false;
  if (Status byte = LockByte(file, &kept); !byte.ok()) {
    CloseHandle(file);
    return byte;
  }
  // Opened after the lock is won, so that a run turned away never removes
  // the file that another run holds.
  HANDLE gone = CreateFileW(kLockFileName, DELETE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (gone == INVALID_HANDLE_VALUE || !SameFile(file, gone)) {
    // The file locked was being removed by a run that ended meanwhile.
    DWORD error = gone == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_ACCESS_DENIED;
    if (gone != INVALID_HANDLE_VALUE) CloseHandle(gone);
    CloseHandle(file);
    *again = error == ERROR_ACCESS_DENIED || error == ERROR_FILE_NOT_FOUND;
    return WindowsError(kLockFileWhat, "open for removal", error);
  }
  *locked = file;
  *remover = gone;
  return Status();
}

// The lock file's byte, locked, when the file is there: a run on another
// machine holds it, or it is one that a power cut left. Where there is no
// file, or it is one that an ending run is removing, no run holds the
// folder from another machine.
Status LockExistingFile(HANDLE* locked) {
  HANDLE file = CreateFileW(kLockFileName, GENERIC_READ | GENERIC_WRITE, kShareAll,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_ACCESS_DENIED) return Status();
    return WindowsError(kLockFileWhat, "open", error);
  }
  bool kept = false;
  Status byte = LockByte(file, &kept);
  if (!byte.ok() || !kept) {
    CloseHandle(file);
    return byte;
  }
  *locked = file;
  return Status();
}

}  // namespace

Status LockCurrentFolder(std::unique_ptr<DirectoryLock>* lock) {
  HANDLE mutex = nullptr;
  QL_TRY(LockIdentity(&mutex));
  HANDLE locked = INVALID_HANDLE_VALUE;
  HANDLE remover = INVALID_HANDLE_VALUE;
  Status s;
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    bool again = false;
    s = TryLockFile(&locked, &remover, &again);
    if (!again) break;
    Sleep(kOpenRetryMs);
  }
  if (!s.ok()) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return s;
  }
  *lock = std::make_unique<WindowsLock>(mutex, locked, remover);
  return Status();
}

Status LockCurrentFolderToCheck(std::unique_ptr<DirectoryLock>* lock) {
  HANDLE mutex = nullptr;
  QL_TRY(LockIdentity(&mutex));
  HANDLE locked = INVALID_HANDLE_VALUE;
  Status s = LockExistingFile(&locked);
  if (!s.ok()) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return s;
  }
  *lock = std::make_unique<WindowsLock>(mutex, locked, INVALID_HANDLE_VALUE);
  return Status();
}

}  // namespace ql
