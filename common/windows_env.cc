// The host's file system on Windows. Windows already matches names without
// regard to case and takes "\" and "/", so a name goes to the system as it
// is, its code-page bytes turned into UTF-16.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/dos_error.h"
#include "common/dos_names.h"
#include "common/host_env.h"
#include "common/mutex.h"
#include "common/windows_error.h"
#include "common/windows_io.h"
#include "common/windows_lock.h"
#include "common/windows_opens_ahead.h"
#include "common/windows_view.h"
#include "common/write_behind.h"

namespace ql {
namespace {

// The most one ReadFile or WriteFile call moves.
constexpr size_t kMaxTransfer = std::numeric_limits<DWORD>::max();

// A board's name as a Windows operator reads and types it: whatever
// separator the board stored, a backslash (cmd.exe takes "/GAMES.DIR" for a
// switch), so that no message mixes the two.
std::string Shown(std::string name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

Status HostError(const std::string& what, const char* op, DWORD error,
                 dos::Direction direction = dos::Direction::kReading) {
  return WindowsError(Shown(what), op, error, direction);
}

// Full paths from this long on are handed over behind "\\?\": a plain name
// that long fails where the system keeps the old limit of MAX_PATH (before
// Windows 10, or with long paths not enabled). The margin leaves room for
// what the system adds to a directory's name.
constexpr size_t kLongPath = MAX_PATH - 12;

// The name as the wide-character calls take it: its code-page bytes in
// UTF-16, and a long one as its full path behind "\\?\", which takes the
// name as it stands; GetFullPathName has already done what the system does
// to a plain name (separators, "." and "..", a trailing dot or space).
std::wstring Wide(const std::string& name) {
  std::u16string utf16 = Cp437ToUtf16(name);
  std::wstring wide(utf16.begin(), utf16.end());
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0 || n - 1 < kLongPath) return wide;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return wide;
  full.resize(n);
  if (full.starts_with(L"\\\\?\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Turns away what must not reach the system: a name that is no file name,
// and a device name, which would open the device instead of a file. Either
// fails as a missing file does.
Status CheckName(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) {
    // Built by appends: GCC 12 warns falsely of overlapping copies in a
    // text put in front of a temporary string.
    std::string detail = "\"";
    detail += Shown(name);
    detail += "\": not a valid file name";
    return Status::Error(dos::kFileNotFound, detail);
  }
  if (IsSeparator(name.back())) {
    return Status::Error(dos::kFileNotFound,
                         Shown(name) + ": names a directory, not a file");
  }
  std::string_view device = FindDeviceName(name);
  if (!device.empty()) {
    return Status::Error(dos::kFileNotFound, Shown(name) + ": " + std::string(device) +
                                                 " is a device name, not a file");
  }
  return Status();
}

// The directory that holds `name`, as a name to open.
std::string DirectoryOf(const std::string& name) {
  size_t sep = name.find_last_of("\\/");
  if (sep != std::string::npos) return name.substr(0, sep + 1);
  if (name.size() >= 2 && name[1] == ':') return name.substr(0, 2) + ".";
  return ".";
}

// A file's handle, closed when the last of those that share it lets go: a
// file opened again through a hold shares the hold's (KeptHandles).
class SharedHandle {
 public:
  explicit SharedHandle(HANDLE handle) : handle_(handle) {}
  ~SharedHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  SharedHandle(const SharedHandle&) = delete;
  SharedHandle& operator=(const SharedHandle&) = delete;

  HANDLE get() const { return handle_; }
  // Closes the handle now, for the error a close can give.
  bool Close() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

class WindowsFile final : public File {
 public:
  WindowsFile(std::string name, std::shared_ptr<SharedHandle> handle, uint64_t pointer)
      : name_(std::move(name)), handle_(std::move(handle)), pointer_(pointer) {}

  Status Read(uint64_t offset, uint8_t* buf, size_t n, size_t* got) override {
    *got = 0;
    if (!handle_) return NotOpen();
    while (*got < n) {
      DWORD done = 0;
      DWORD want = static_cast<DWORD>(std::min(n - *got, kMaxTransfer));
      if (!ReadAt(handle_->get(), &pointer_, offset + *got, buf + *got, want, &done)) {
        DWORD error = GetLastError();
        // Reading at or past the end is a short read, not a failure.
        if (error == ERROR_HANDLE_EOF) break;
        return HostError(name_, "read", error);
      }
      if (done == 0) break;
      *got += done;
    }
    return Status();
  }

  Status Write(uint64_t offset, const uint8_t* buf, size_t n) override {
    if (!handle_) return NotOpen();
    size_t written = 0;
    while (written < n) {
      DWORD done = 0;
      DWORD want = static_cast<DWORD>(std::min(n - written, kMaxTransfer));
      if (!WriteAt(handle_->get(), &pointer_, offset + written, buf + written, want,
                   &done)) {
        return HostError(name_, "write", GetLastError(), dos::Direction::kWriting);
      }
      if (done == 0) {
        return Status::Error(dos::kDiskWriteError, name_ + ": write: disk full");
      }
      written += done;
    }
    return Status();
  }

  Status Size(uint64_t* bytes) override {
    if (!handle_) return NotOpen();
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_->get(), &size)) {
      return HostError(name_, "size", GetLastError());
    }
    *bytes = static_cast<uint64_t>(size.QuadPart);
    return Status();
  }

  Status Sync() override {
    if (!handle_) return NotOpen();
    if (!FlushFileBuffers(handle_->get())) {
      return HostError(name_, "sync", GetLastError(), dos::Direction::kWriting);
    }
    return Status();
  }

  Status View(std::unique_ptr<FileView>* view) override {
    view->reset();
    if (!handle_) return NotOpen();
    uint64_t size = 0;
    QL_TRY(Size(&size));
    *view = MapFileView(handle_->get(), name_, size);
    return Status();
  }

  // A handle that a hold shares stays open for the hold.
  Status Close() override {
    if (!handle_) return NotOpen();
    std::shared_ptr<SharedHandle> handle = std::move(handle_);
    if (handle.use_count() > 1) return Status();
    if (!handle->Close()) {
      return HostError(name_, "close", GetLastError(), dos::Direction::kWriting);
    }
    return Status();
  }

  // The handle, for a hold to keep; the file is closed.
  std::shared_ptr<SharedHandle> Release() { return std::move(handle_); }

 private:
  Status NotOpen() const {
    return Status::Error(dos::kFileNotOpen, name_ + ": file not open");
  }

  std::string name_;
  std::shared_ptr<SharedHandle> handle_;  // empty once closed
  uint64_t pointer_;  // where the handle's file pointer is (windows_io.h)
};

// The handles of files held for rewriting, by the name the hold was taken
// of. The commit opens every directory file again that the check before it
// read and holds: it is given the check's handle, so that it rewrites the
// very file the check found unchanged, and spares an open of each. Under
// wine an open and its close are three requests to wine's server, some
// hundreds of microseconds on a machine of many cores.
class KeptHandles {
 public:
  void Add(const std::string& name, const std::shared_ptr<SharedHandle>& handle) {
    MutexLock lock(&mu_);
    std::erase_if(kept_, [](const Kept& k) { return k.handle.expired(); });
    kept_.push_back({name, handle});
  }
  // The handle held for `name`, or empty: the latest hold's that lives.
  std::shared_ptr<SharedHandle> Find(const std::string& name) {
    MutexLock lock(&mu_);
    for (auto k = kept_.rbegin(); k != kept_.rend(); ++k) {
      if (k->name != name) continue;
      if (std::shared_ptr<SharedHandle> handle = k->handle.lock()) return handle;
    }
    return nullptr;
  }
  // `name` may no longer name the file held as it: it is renamed, removed or
  // made anew.
  void Forget(const std::string& name) {
    MutexLock lock(&mu_);
    std::erase_if(kept_, [&](const Kept& k) { return SameIgnoringCase(k.name, name); });
  }

 private:
  struct Kept {
    std::string name;
    std::weak_ptr<SharedHandle> handle;
  };
  Mutex mu_;
  std::vector<Kept> kept_;
};

// A hold through an open handle, which the hold may share.
class HandleHold final : public FileHold {
 public:
  explicit HandleHold(std::shared_ptr<SharedHandle> handle)
      : handle_(std::move(handle)) {}

 private:
  std::shared_ptr<SharedHandle> handle_;
};

// Every use of a board file is shared: the run's own opens and renames go
// on beside one another, and only another program's refusal to share stops
// one.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A failure to get at file `name`, with the reason an operator can mend
// where the system's own does not say it: a file that is read-only.
Status AccessError(const std::string& name, const char* op, DWORD error,
                   dos::Direction direction = dos::Direction::kReading) {
  Status failed = HostError(name, op, error, direction);
  if (error != ERROR_ACCESS_DENIED) return failed;
  DWORD attributes = GetFileAttributesW(Wide(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return failed;
  }
  // As cmd.exe takes it: a name with a space in it quoted.
  std::string typed = Shown(name);
  if (typed.find(' ') != std::string::npos) typed = "\"" + typed + "\"";
  return Status::Error(failed.code(), failed.detail() +
                                          ": the file is read-only; clear its read-only "
                                          "attribute (attrib -r " +
                                          typed + ")");
}

// A file that another program has open and does not share as the run
// needs: the operator must take the board down. Any other failure is told as
// AccessError tells it.
Status OpenError(const std::string& name, const char* op, DWORD error) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    return Status::Error(dos::kAccessDenied,
                         Shown(name) + ": the file is in use by another program (" +
                             WindowsErrorText(error) +
                             "): take the board down, so that no program has it open");
  }
  return AccessError(name, op, error);
}

// The answers that mean a name is not there, rather than that looking failed.
bool NotThere(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_DIRECTORY:
      return true;
    default:
      return false;
  }
}

class WindowsEnv final : public Env {
 public:
  Status Open(const std::string& name, std::unique_ptr<File>* file) override {
    QL_TRY(CheckName(name));
    if (std::shared_ptr<SharedHandle> held = kept_.Find(name)) {
      // Its file pointer is where the hold's reads left it.
      *file = std::make_unique<WindowsFile>(name, std::move(held), kPointerUnknown);
      return Status();
    }
    if (HANDLE ahead = ahead_.Take(name); ahead != INVALID_HANDLE_VALUE) {
      *file =
          std::make_unique<WindowsFile>(name, std::make_shared<SharedHandle>(ahead), 0);
      return Status();
    }
    return OpenHow(name, OPEN_EXISTING, "open", file);
  }

  // A file held already is opened through its hold's handle.
  void WillOpen(const std::string& name) override {
    if (CheckName(name).ok() && !kept_.Find(name)) ahead_.Start(name);
  }

  // A plain file's size is the directory's answer: an open and its close
  // are three requests to wine's server. A link, a folder or a device is
  // opened, so that it is found as an open finds it.
  Status SizeOf(const std::string& name, uint64_t* bytes) override {
    *bytes = 0;
    QL_TRY(CheckName(name));
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Wide(name).c_str(), GetFileExInfoStandard, &data)) {
      return OpenError(name, "open", GetLastError());
    }
    constexpr DWORD kNotPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((data.dwFileAttributes & kNotPlain) != 0) return Env::SizeOf(name, bytes);
    *bytes = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    return Status();
  }

  Status Create(const std::string& name, std::unique_ptr<File>* file) override {
    ahead_.Drop();
    kept_.Forget(name);
    QL_TRY(OpenHow(name, CREATE_ALWAYS, "create", file));
    // A file being made takes its large writes behind the run.
    *file = std::make_unique<WriteBehindFile>(std::move(*file));
    return Status();
  }

  Status Exists(const std::string& name, bool* exists) override {
    *exists = false;
    if (!CheckName(name).ok()) return Status();
    if (GetFileAttributesW(Wide(name).c_str()) != INVALID_FILE_ATTRIBUTES) {
      *exists = true;
      return Status();
    }
    // Only a name that is not there answers "no"; a failing disk must not
    // pass for a missing file.
    DWORD error = GetLastError();
    if (NotThere(error)) return Status();
    return HostError(name, "look up", error);
  }

  // Every spelling in the directory that the name matches without regard to
  // case: more than one only where the file system tells case apart (a
  // folder shared with Linux, say).
  Status Inspect(const std::string& name, NameInfo* info) override {
    *info = NameInfo();
    if (!CheckName(name).ok() || name.find_first_of("*?") != std::string::npos) {
      return Status();
    }
    size_t sep = name.find_last_of("\\/:");
    std::string dir = sep == std::string::npos ? "" : name.substr(0, sep + 1);
    std::string component = name.substr(sep == std::string::npos ? 0 : sep + 1);
    // Every spelling of the name matches the pattern of its characters
    // with a wildcard first, and few other names do: the folder's other
    // files are not looked at (under wine, each would be a stat of its
    // own). A pattern without a wildcard would find one spelling only.
    const std::string pattern = component.empty() ? "*" : "?" + component.substr(1);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Wide(dir + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (NotThere(error)) return Status();
      return HostError(name, "look up", error);
    }
    do {
      std::wstring wide(found.cFileName);
      std::string spelling = Utf16ToCp437(std::u16string(wide.begin(), wide.end()));
      if (!SameIgnoringCase(spelling, component)) continue;
      info->spellings.push_back(spelling);
      // Symbolic links and junctions; other reparse points (a file kept in
      // the cloud, say) are files as far as the board is concerned.
      bool reparse = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (reparse && (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                      found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
        info->is_link = true;
      } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // A folder is the one kind of thing besides a file that a folder
        // holds; a device or a pipe has no name in one.
        info->not_a_file = "a directory";
      }
    } while (FindNextFileW(search, &found));
    DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) return HostError(name, "look up", error);
    std::sort(info->spellings.begin(), info->spellings.end());
    return Status();
  }

  // A new file takes the permissions that its folder hands down, as the old
  // one did; there is no owner or mode of its own to carry over. Both files
  // must be there all the same.
  Status CopyOwnerAndMode(Intent intent, const std::string& from, const std::string& to,
                          OwnerOutlook* outlook) override {
    if (intent == Intent::kCheck) return ForeseeOwnerAndMode(from, outlook);
    *outlook = OwnerOutlook();
    outlook->keeps_owner = false;
    for (const std::string* name : {&from, &to}) {
      QL_TRY(CheckName(*name));
      if (GetFileAttributesW(Wide(*name).c_str()) == INVALID_FILE_ATTRIBUTES) {
        return HostError(*name, "look up", GetLastError());
      }
    }
    outlook->keeps_owner = true;
    return Status();
  }

  // What the system has free or can free at once: its free pages and its
  // standby list, the file cache it can let go. A 32-bit process reaches a
  // file's cached pages only through the view it can map, which for a file
  // over kWholeViewLimit is a window that reads all over the file would move
  // at almost every read: it can count on no more than that limit.
  uint64_t AvailableMemory() override {
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return std::min<uint64_t>(status.ullAvailPhys, kWholeViewLimit);
  }

  // The system's preferred generator, which seeds itself from the system.
  Status RandomBytes(uint8_t* buf, size_t n) override {
    for (size_t done = 0; done < n;) {
      ULONG part = static_cast<ULONG>(std::min<size_t>(n - done, 1u << 20));
      NTSTATUS got =
          BCryptGenRandom(nullptr, buf + done, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      if (got != 0) {
        return Status::Error(dos::kAccessDenied,
                             "the system's random source failed (status " +
                                 std::to_string(static_cast<unsigned long>(got)) + ")");
      }
      done += part;
    }
    return Status();
  }

  Status ForeseeOwnerAndMode(const std::string& from, OwnerOutlook* outlook) {
    *outlook = OwnerOutlook();
    QL_TRY(CheckName(from));
    if (GetFileAttributesW(Wide(from).c_str()) == INVALID_FILE_ATTRIBUTES) {
      return HostError(from, "look up", GetLastError());
    }
    outlook->copied = false;
    outlook->why_not =
        "it takes the permissions that its folder hands down, as the old one did: a file "
        "here has no owner or mode of its own to carry over";
    return Status();
  }

  // See windows_lock.cc.
  Status LockDataDirectory(Intent intent, std::unique_ptr<DirectoryLock>* lock) override {
    return intent == Intent::kCheck ? LockCurrentFolderToCheck(lock)
                                    : LockCurrentFolder(lock);
  }

  // Renaming a file takes delete access to it, rewriting it write access.
  // Most programs open a file sharing reading and writing but not its
  // deletion, so a file that one has open cannot be renamed: that is found
  // here, and a program that opens the file later, without sharing what
  // this hold has, is turned away until the run ends.
  Status HoldForChange(const std::string& name, Change change,
                       std::unique_ptr<FileHold>* hold) override {
    QL_TRY(CheckName(name));
    DWORD access = change == Change::kRename ? DELETE | FILE_READ_ATTRIBUTES
                                             : GENERIC_READ | GENERIC_WRITE;
    HANDLE handle = CreateFileW(Wide(name).c_str(), access, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return OpenError(name, "open", GetLastError());
    *hold = std::make_unique<HandleHold>(std::make_shared<SharedHandle>(handle));
    return Status();
  }

  // A file the Env opened is held through its own handle, which a later open
  // of the name shares (KeptHandles).
  Status KeepForRewrite(const std::string& name, std::unique_ptr<File> file,
                        std::unique_ptr<FileHold>* hold) override {
    auto* opened = dynamic_cast<WindowsFile*>(file.get());
    std::shared_ptr<SharedHandle> handle = opened ? opened->Release() : nullptr;
    if (!handle) return Env::KeepForRewrite(name, std::move(file), hold);
    kept_.Add(name, handle);
    *hold = std::make_unique<HandleHold>(std::move(handle));
    return Status();
  }

  Status Rename(const std::string& from, const std::string& to) override {
    QL_TRY(CheckName(from));
    QL_TRY(CheckName(to));
    ahead_.Drop();
    kept_.Forget(from);
    kept_.Forget(to);
    // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing
    // target itself, with no window between a test and the move.
    if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
      return HostError("cannot rename " + from + " to " + to, "rename", GetLastError(),
                       dos::Direction::kWriting);
    }
    return Status();
  }

  Status Remove(const std::string& name) override {
    QL_TRY(CheckName(name));
    ahead_.Drop();
    kept_.Forget(name);
    if (!DeleteFileW(Wide(name).c_str())) {
      return AccessError(name, "remove", GetLastError(), dos::Direction::kWriting);
    }
    return Status();
  }

  Status FreeSpace(const std::string& name, uint64_t* bytes) override {
    QL_TRY(CheckName(name));
    std::string dir = DirectoryOf(name);
    ULARGE_INTEGER available = {};
    if (!GetDiskFreeSpaceExW(Wide(dir).c_str(), &available, nullptr, nullptr)) {
      return HostError(dir, "free space", GetLastError());
    }
    *bytes = available.QuadPart;
    return Status();
  }

  Status SyncDir(const std::string& name) override {
    QL_TRY(CheckName(name));
    std::string dir = DirectoryOf(name);
    // A directory opens only with backup semantics, and flushes only when
    // opened for writing.
    HANDLE handle =
        CreateFileW(Wide(dir).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (Refused(error)) return Status();
      // The missing file is the directory on the way to `name`.
      if (error == ERROR_FILE_NOT_FOUND) error = ERROR_PATH_NOT_FOUND;
      return HostError(dir, "open directory", error);
    }
    BOOL flushed = FlushFileBuffers(handle);
    DWORD error = flushed ? ERROR_SUCCESS : GetLastError();
    CloseHandle(handle);
    if (!flushed && !Refused(error)) {
      return HostError(dir, "sync directory", error, dos::Direction::kWriting);
    }
    return Status();
  }

 private:
  // FAT volumes and network shares do not flush a directory (their names
  // are written through, or out of our hands); that is no failure.
  static bool Refused(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER;
  }

  Status OpenHow(const std::string& name, DWORD disposition, const char* op,
                 std::unique_ptr<File>* file) {
    QL_TRY(CheckName(name));
    HANDLE handle = CreateForRun(name, disposition);
    if (handle == INVALID_HANDLE_VALUE) return OpenError(name, op, GetLastError());
    // Whatever else the system may take for a device ("CONIN$", a pipe) is
    // turned away here.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      return Status::Error(dos::kFileNotFound, Shown(name) + ": a device, not a file");
    }
    *file =
        std::make_unique<WindowsFile>(name, std::make_shared<SharedHandle>(handle), 0);
    return Status();
  }

  // Others may read and write while the tool works, as under DOS; the
  // sharing mode also lets a file be renamed while it is open, as on POSIX
  // hosts.
  static HANDLE CreateForRun(const std::string& name, DWORD disposition) {
    return CreateFileW(Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  KeptHandles kept_;
  // A file opened ahead is one that Open would open: a plain file. Its
  // type is asked there, which also brings the handle's file to the
  // process (wine's first use of a handle), off the walk's thread.
  OpensAhead ahead_{[](const std::string& name) {
    HANDLE handle = CreateForRun(name, OPEN_EXISTING);
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      return INVALID_HANDLE_VALUE;
    }
    return handle;
  }};
};

}  // namespace

Env& HostEnv() {
  static WindowsEnv env;
  return env;
}

}  // namespace ql
