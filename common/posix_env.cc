#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "common/dos_error.h"
#include "common/dos_names.h"
#include "common/host_env.h"
#include "common/posix_lock.h"
#include "common/posix_memory.h"
#include "common/posix_owner.h"
#include "common/posix_view.h"
#include "common/posix_writeback.h"
#include "common/write_behind.h"

// Every offset and size of a board file passes through off_t, and every
// directory is read through readdir: a 32-bit build without 64-bit file
// offsets (_FILE_OFFSET_BITS, set in CMakeLists.txt) could open no file past
// 2 GiB and would fail to read a directory whose inode numbers do not fit 32
// bits.
static_assert(sizeof(off_t) == 8,
              "the tools need 64-bit file offsets: build with -D_FILE_OFFSET_BITS=64");
static_assert(sizeof(ino_t) == 8,
              "the tools need 64-bit inode numbers: build with -D_FILE_OFFSET_BITS=64");
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
// glibc 2.34 and later have 64-bit times on 32-bit hosts too (_TIME_BITS).
static_assert(sizeof(time_t) == 8,
              "the tools need 64-bit times: build with -D_TIME_BITS=64");
#endif

namespace ql {
namespace {

using dos::Direction;

int DosErrorFor(int err, Direction direction) {
  switch (err) {
    case ENOENT:
      return dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
    case EBUSY:
      return dos::kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return dos::kDiskWriteError;
    case EBADF:
      return dos::kFileNotOpen;
    case EROFS:
      return dos::kWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return dos::kDriveNotReady;
    case EIO:
      return dos::DeviceFault(direction);
    default:
      return dos::kGeneralFailure;
  }
}

Status HostError(const std::string& name, const char* op, int err,
                 Direction direction = Direction::kReading) {
  return Status::Error(DosErrorFor(err, direction),
                       name + ": " + op + ": " + std::strerror(err));
}

std::string Join(const std::string& dir, const std::string& entry) {
  if (dir.empty()) return entry;
  if (dir.back() == '/') return dir + entry;
  return dir + "/" + entry;
}

// Every entry of host directory `dir` ("" is the current one) that is
// `component` but for letter case, in byte order. A directory that is not
// there holds none; one that cannot be read is an error.
Status CaseVariants(const std::string& dir, const std::string& component,
                    std::vector<std::string>* variants) {
  variants->clear();
  const std::string where = dir.empty() ? "." : dir;
  DIR* d = ::opendir(where.c_str());
  if (d == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return Status();
    return HostError(where, "read directory", errno);
  }
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) break;
    if (SameIgnoringCase(e->d_name, component)) variants->emplace_back(e->d_name);
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return HostError(where, "read directory", err);
  std::sort(variants->begin(), variants->end());
  return Status();
}

// Finds `component` in host directory `dir`: the exact spelling when it
// exists, else the first case variant in byte order. `*found` is left empty
// when there is none.
Status FindEntry(const std::string& dir, const std::string& component,
                 std::string* found) {
  found->clear();
  const std::string path = Join(dir, component);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    *found = component;
    return Status();
  }
  if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) {
    return HostError(path, "look up", errno);
  }
  std::vector<std::string> variants;
  QL_TRY(CaseVariants(dir, component, &variants));
  if (!variants.empty()) *found = variants.front();
  return Status();
}

struct HostName {
  std::string path;       // the host path, to open or to create
  std::string dir;        // the host directory that holds it
  std::string component;  // the last component as the board names it
  bool exists = false;
};

// Maps a DOS name onto the host's file system. Fails with "path not found"
// when a directory on the way does not exist.
Status Resolve(const std::string& name, HostName* out) {
  if (name.empty() || name.find('\0') != std::string::npos) {
    return Status::Error(dos::kFileNotFound, "\"" + name + "\": not a valid file name");
  }
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (IsSeparator(c)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (part.empty()) {
    return Status::Error(dos::kFileNotFound, name + ": names a directory, not a file");
  }
  std::string dir = IsSeparator(name[0]) ? "/" : "";
  for (const std::string& p : parts) {
    std::string found = p;
    if (p != "." && p != "..") QL_TRY(FindEntry(dir, p, &found));
    if (found.empty()) {
      return Status::Error(dos::kPathNotFound, name + ": directory " + p + " not found");
    }
    dir = Join(dir, found);
  }
  std::string found;
  QL_TRY(FindEntry(dir, part, &found));
  out->exists = !found.empty();
  out->path = Join(dir, out->exists ? found : part);
  out->dir = dir.empty() ? "." : dir;
  out->component = part;
  return Status();
}

// What a board file is when it is not a plain file; empty when it is one.
const char* Kind(const struct stat& st) {
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return "";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "no file of a kind this host knows";
}

// A board file is a plain file: a directory, a FIFO, a device or a socket
// in its place is refused as it stands.
Status NotAPlainFile(const std::string& name, const struct stat& st) {
  return Status::Error(dos::kAccessDenied, name + " is " + Kind(st) +
                                               ", not a plain file: nothing was read "
                                               "from it or written to it");
}

class PosixFile final : public File {
 public:
  PosixFile(std::string name, int fd)
      : name_(std::move(name)), fd_(fd), hint_writeback_(WritebackHelps(fd)) {}
  ~PosixFile() override {
    if (fd_ >= 0) {
      ForgetWriteback(fd_);
      ::close(fd_);
    }
  }

  Status Read(uint64_t offset, uint8_t* buf, size_t n, size_t* got) override {
    *got = 0;
    if (fd_ < 0) return NotOpen();
    while (*got < n) {
      ssize_t r = ::pread(fd_, buf + *got, n - *got, static_cast<off_t>(offset + *got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return HostError(name_, "read", errno);
      if (r == 0) break;
      *got += static_cast<size_t>(r);
    }
    return Status();
  }

  Status Write(uint64_t offset, const uint8_t* buf, size_t n) override {
    if (fd_ < 0) return NotOpen();
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pwrite(fd_, buf + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return HostError(name_, "write", errno, Direction::kWriting);
      if (r == 0)
        return Status::Error(dos::kDiskWriteError, name_ + ": write: disk full");
      done += static_cast<size_t>(r);
    }
    return Status();
  }

  Status Size(uint64_t* bytes) override {
    if (fd_ < 0) return NotOpen();
    struct stat st;
    if (::fstat(fd_, &st) != 0) return HostError(name_, "size", errno);
    *bytes = static_cast<uint64_t>(st.st_size);
    return Status();
  }

  Status Sync() override {
    if (fd_ < 0) return NotOpen();
    if (::fsync(fd_) != 0) return HostError(name_, "sync", errno, Direction::kWriting);
    return Status();
  }

  // Without it the kernel holds written pages back for half a minute or
  // until memory runs short, and the Sync at the end then waits for all of
  // them at once instead of for the last few. It is started on a thread of
  // its own (posix_writeback.h), so that the run need not wait for it.
  // Ranges that follow one another are handed to it a few megabytes at a
  // time, so that the run and the thread seldom meet on its lock.
  void StartWriteback(uint64_t offset, uint64_t n) override {
    if (fd_ < 0 || !hint_writeback_) return;
    if (held_n_ > 0 && held_offset_ + held_n_ == offset) {
      held_n_ += n;
    } else {
      if (held_n_ > 0) StartWritebackSoon(fd_, held_offset_, held_n_);
      held_offset_ = offset;
      held_n_ = n;
    }
    if (held_n_ >= kWritebackStep) {
      StartWritebackSoon(fd_, held_offset_, held_n_);
      held_n_ = 0;
    }
  }

  Status View(std::unique_ptr<FileView>* view) override {
    view->reset();
    uint64_t size = 0;
    QL_TRY(Size(&size));
    *view = MapFileView(fd_, name_, size);
    return Status();
  }

  Status Close() override {
    if (fd_ < 0) return NotOpen();
    int fd = fd_;
    fd_ = -1;
    ForgetWriteback(fd);
    if (::close(fd) != 0) return HostError(name_, "close", errno, Direction::kWriting);
    return Status();
  }

 private:
  Status NotOpen() const {
    return Status::Error(dos::kFileNotOpen, name_ + ": file not open");
  }

  // Enough to keep a disk's queue fed between two hand-overs.
  static constexpr uint64_t kWritebackStep = 4 << 20;

  std::string name_;
  int fd_;
  bool hint_writeback_;
  // A range written but not yet handed to the writeback thread; a Sync or
  // Close writes it out anyway.
  uint64_t held_offset_ = 0;
  uint64_t held_n_ = 0;
};

class PosixHold final : public FileHold {
 public:
  explicit PosixHold(std::unique_ptr<File> file) : file_(std::move(file)) {}

 private:
  std::unique_ptr<File> file_;
};

class PosixEnv final : public Env {
 public:
  Status Open(const std::string& name, std::unique_ptr<File>* file) override {
    HostName host;
    QL_TRY(Resolve(name, &host));
    if (!host.exists) return Status::Error(dos::kFileNotFound, name + ": file not found");
    return OpenFlags(name, host.path, O_RDWR, "open", file);
  }

  // A file of that name is removed and a new one made in its place, never
  // through a symbolic link, nor into a file that another name shares: what
  // the run writes is its own file.
  Status Create(const std::string& name, std::unique_ptr<File>* file) override {
    HostName host;
    QL_TRY(Resolve(name, &host));
    if (host.exists && ::unlink(host.path.c_str()) != 0 && errno != ENOENT) {
      return HostError(name, "create", errno, Direction::kWriting);
    }
    QL_TRY(OpenFlags(name, host.path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, "create",
                     file));
    // A file being made takes its large writes behind the run.
    *file = std::make_unique<WriteBehindFile>(std::move(*file));
    return Status();
  }

  // A name whose directory is missing, or that no file could have, is not
  // there; any other failure to look is reported as it is.
  Status Exists(const std::string& name, bool* exists) override {
    *exists = false;
    HostName host;
    Status s = Resolve(name, &host);
    if (s.code() == dos::kFileNotFound || s.code() == dos::kPathNotFound) return Status();
    QL_TRY(s);
    *exists = host.exists;
    return Status();
  }

  Status Inspect(const std::string& name, NameInfo* info) override {
    *info = NameInfo();
    HostName host;
    Status s = Resolve(name, &host);
    if (s.code() == dos::kFileNotFound || s.code() == dos::kPathNotFound) return Status();
    QL_TRY(s);
    QL_TRY(CaseVariants(host.dir, host.component, &info->spellings));
    struct stat st;
    if (host.exists && ::lstat(host.path.c_str(), &st) == 0) {
      info->is_link = S_ISLNK(st.st_mode);
      info->not_a_file = Kind(st);
    }
    return Status();
  }

  Status CopyOwnerAndMode(Intent intent, const std::string& from, const std::string& to,
                          OwnerOutlook* outlook) override {
    if (intent == Intent::kCheck) return ForeseeOwnerAndMode(from, outlook);
    *outlook = OwnerOutlook();
    outlook->keeps_owner = false;
    // Both through descriptors opened without following a link: whatever
    // has been put in the place of either name meanwhile, no other file is
    // given away or opened up.
    int source = -1, target = -1;
    struct stat was, is;
    QL_TRY(OpenToLookAt(from, &source, &was));
    Status s = OpenToLookAt(to, &target, &is);
    ::close(source);
    QL_TRY(s);
    s = CopyOwnerAndModeTo(target, to, was, is, &outlook->keeps_owner);
    ::close(target);
    return s;
  }

  // The owner a new file would get, and whether the copy could give it the
  // old one's: by the rules the copy itself follows.
  Status ForeseeOwnerAndMode(const std::string& from, OwnerOutlook* outlook) {
    *outlook = OwnerOutlook();
    int source = -1;
    struct stat was, dir;
    QL_TRY(OpenToLookAt(from, &source, &was));
    ::close(source);
    HostName host;
    QL_TRY(Resolve(from, &host));
    if (::stat(host.dir.c_str(), &dir) != 0) return HostError(host.dir, "stat", errno);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(was.st_mode & 07777));
    outlook->mode = mode;
    outlook->owner = DescribeOwner(OwnerOf(was));
    const PosixOwner made = NewFileOwner(dir);
    outlook->keeps_owner = MayGiveOwner(made, OwnerOf(was), &outlook->why_not);
    if (!outlook->keeps_owner) {
      outlook->why_not += "; the new file would belong to " + DescribeOwner(made);
    }
    return Status();
  }

  uint64_t AvailableMemory() override { return PosixAvailableMemory(); }

  // getentropy gives at most 256 bytes a call, from the kernel's source.
  Status RandomBytes(uint8_t* buf, size_t n) override {
    constexpr size_t kMostACall = 256;
    for (size_t done = 0; done < n;) {
      size_t part = std::min(kMostACall, n - done);
      if (getentropy(buf + done, part) != 0) {
        return Status::Error(
            DosErrorFor(errno, Direction::kReading),
            std::string("the system's random source: ") + std::strerror(errno));
      }
      done += part;
    }
    return Status();
  }

  Status LockDataDirectory(Intent intent, std::unique_ptr<DirectoryLock>* lock) override {
    return intent == Intent::kCheck ? LockCurrentDirectoryToCheck(lock)
                                    : LockCurrentDirectory(lock);
  }

  // Files have no share modes here: a plain open, for writing where the
  // file is to be rewritten, finds one that is missing or that the run may
  // not write. A rename takes the directory's permission, not the file's,
  // and the creates beside it the same.
  Status HoldForChange(const std::string& name, Change change,
                       std::unique_ptr<FileHold>* hold) override {
    HostName host;
    QL_TRY(Resolve(name, &host));
    if (!host.exists) return Status::Error(dos::kFileNotFound, name + ": file not found");
    std::unique_ptr<File> file;
    QL_TRY(OpenFlags(name, host.path, change == Change::kRewrite ? O_RDWR : O_RDONLY,
                     "open", &file));
    // The directory's permission, asked without changing it: a run that may
    // not write there fails at its first create or rename, and a check
    // must say so. A read-only mount is met by every open for writing
    // already, and said once.
    const char* dir = host.dir.empty() ? "." : host.dir.c_str();
    if (change == Change::kRename &&
        ::faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) != 0 && errno != EROFS) {
      const int err = errno;
      return Status::Error(DosErrorFor(err, Direction::kWriting),
                           name +
                               ": its directory may not be written, so no file there "
                               "can be created or renamed: " +
                               std::strerror(err));
    }
    *hold = std::make_unique<PosixHold>(std::move(file));
    return Status();
  }

  Status KeepForRewrite(const std::string& /*name*/, std::unique_ptr<File> file,
                        std::unique_ptr<FileHold>* hold) override {
    hold->reset();
    return file->Close();
  }

  Status Rename(const std::string& from, const std::string& to) override {
    HostName source, target;
    QL_TRY(Resolve(from, &source));
    if (!source.exists)
      return Status::Error(dos::kFileNotFound, from + ": file not found");
    QL_TRY(Resolve(to, &target));
    if (target.exists) {
      return Status::Error(dos::kAccessDenied, "cannot rename " + from + " to " + to +
                                                   ": " + to + " already exists");
    }
    // The case-variant test above cannot see a file that appears meanwhile;
    // RENAME_NOREPLACE keeps the host from replacing one.
    if (::renameat2(AT_FDCWD, source.path.c_str(), AT_FDCWD, target.path.c_str(),
                    RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) {
        return HostError("cannot rename " + from + " to " + to, "rename", errno,
                         Direction::kWriting);
      }
      if (::rename(source.path.c_str(), target.path.c_str()) != 0) {
        return HostError("cannot rename " + from + " to " + to, "rename", errno,
                         Direction::kWriting);
      }
    }
    return Status();
  }

  Status Remove(const std::string& name) override {
    HostName host;
    QL_TRY(Resolve(name, &host));
    if (!host.exists) return Status::Error(dos::kFileNotFound, name + ": file not found");
    if (::unlink(host.path.c_str()) != 0) {
      return HostError(name, "remove", errno, Direction::kWriting);
    }
    return Status();
  }

  Status FreeSpace(const std::string& name, uint64_t* bytes) override {
    HostName host;
    QL_TRY(Resolve(name, &host));
    struct statvfs disk;
    if (::statvfs(host.dir.c_str(), &disk) != 0) {
      return HostError(host.dir, "free space", errno);
    }
    *bytes = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
    return Status();
  }

  Status SyncDir(const std::string& name) override {
    HostName host;
    QL_TRY(Resolve(name, &host));
    int fd = ::open(host.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return HostError(host.dir, "open directory", errno);
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) return HostError(host.dir, "sync directory", err, Direction::kWriting);
    return Status();
  }

 private:
  // Opens a plain file to read its owner and mode, or change them.
  static Status OpenToLookAt(const std::string& name, int* fd, struct stat* st) {
    HostName host;
    QL_TRY(Resolve(name, &host));
    *fd = ::open(host.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) return HostError(name, "open", errno);
    if (::fstat(*fd, st) != 0) {
      Status failed = HostError(name, "stat", errno);
      ::close(*fd);
      return failed;
    }
    if (!S_ISREG(st->st_mode)) {
      ::close(*fd);
      return NotAPlainFile(name, *st);
    }
    return Status();
  }

  static Status CopyOwnerAndModeTo(int target, const std::string& to,
                                   const struct stat& was, const struct stat& is,
                                   bool* kept_owner) {
    // The file the run made has no other name; one that has is some other
    // file put in its place.
    if (is.st_nlink != 1) {
      return Status::Error(dos::kAccessDenied,
                           to + ": has another name as well: it is not the file this "
                                "run made");
    }
    // The owner first: changing it may clear the set-user and set-group bits
    // that the mode then puts back.
    // A change the rules forbid is not tried; one they allow that the system
    // refuses all the same leaves the owner as it is too.
    *kept_owner = was.st_uid == is.st_uid && was.st_gid == is.st_gid;
    std::string why_not;
    if (!*kept_owner && MayGiveOwner(OwnerOf(is), OwnerOf(was), &why_not)) {
      if (::fchown(target, was.st_uid, was.st_gid) == 0) {
        *kept_owner = true;
      } else if (errno != EPERM) {
        return HostError(to, "change owner", errno, Direction::kWriting);
      }
    }
    if (::fchmod(target, was.st_mode & 07777) != 0) {
      return HostError(to, "change mode", errno, Direction::kWriting);
    }
    return Status();
  }

  static Status OpenFlags(const std::string& name, const std::string& path, int flags,
                          const char* op, std::unique_ptr<File>* file) {
    // Without blocking, so that a FIFO or a device in a file's place is
    // turned away at once rather than waited on; the check is made on what
    // was opened, not on the name before.
    int fd;
    do {
      fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // Some kinds fail the open itself: say what stands there.
      int err = errno;
      struct stat st;
      if ((err == EISDIR || err == ENXIO) && ::stat(path.c_str(), &st) == 0 &&
          *Kind(st) != '\0') {
        return NotAPlainFile(name, st);
      }
      return HostError(name, op, err);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      Status failed = HostError(name, "stat", errno);
      ::close(fd);
      return failed;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return NotAPlainFile(name, st);
    }
    int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
      Status failed = HostError(name, "open", errno);
      ::close(fd);
      return failed;
    }
    *file = std::make_unique<PosixFile>(name, fd);
    return Status();
  }
};

}  // namespace

Env& HostEnv() {
  static PosixEnv env;
  return env;
}

}  // namespace ql
