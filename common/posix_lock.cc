// The lock has two parts, each of which the system lets go when the process
// ends, however it ends.
//
// A byte-range lock on one byte of the file "qlupgrade.lck" in the DATA
// directory, the same byte of the same file that the Windows programs lock
// with LockFileEx. It is an open-file-description lock (F_OFD_SETLK) where
// the kernel has them, else a process's fcntl lock. Both are the POSIX
// record locks that an NFS client hands to the server (NLM, or NFSv4's own
// locks), that Samba turns a Windows client's byte-range locks into on a
// share it serves, and that wine's server takes for a Windows program's
// LockFileEx: every run that reaches the file, through any path and from
// any machine, meets the one lock.
//
// An flock on the directory itself, as the Windows programs' mutex keyed on
// the folder's identity: on this host it keeps a run and a check apart also
// where the check finds no lock file to test.
//
// A run removes its lock file at its end, while it still holds the byte. A
// run that had opened the file before it was removed could lock it after,
// while a third run locks a new file of that name: so a run holds the lock
// only when, once the byte is locked, the name still names the file it
// locked; otherwise it tries again. A Windows run has its file removed by
// the system with its last handle, and the server that does it (Samba's,
// wine's) may let go of the byte a moment before it removes the file: a
// file that this run did not make is looked at again after that moment.
#include "common/posix_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/dos_error.h"

namespace ql {
namespace {

constexpr char kLockFileName[] = "qlupgrade.lck";
constexpr char kLockFileWhat[] = "qlupgrade.lck, the lock of the DATA directory";

// The byte lies far past the end of the empty file, so that a program that
// reads the file never meets the lock; it is the Windows programs' byte.
constexpr off_t kLockedByte = 0x7FFFFFFF;

// A run that finds the lock file replaced meanwhile tries the new one.
constexpr int kLockAttempts = 40;
constexpr useconds_t kRetryMicroseconds = 25000;
// How long a server that ends a Windows run may take between letting go of
// the byte and removing the file, at the most.
constexpr useconds_t kSettleMicroseconds = 50000;

Status Held() {
  return Status::Error(dos::kAccessDenied,
                       "another run of qlmemo or qluser holds this DATA directory");
}

Status Failed(const char* what, const char* op, int err) {
  return Status::Error(err == EROFS ? dos::kWriteProtected : dos::kAccessDenied,
                       std::string(what) + ": " + op + ": " + std::strerror(err));
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Locks the byte of `fd`: alone (F_WRLCK) for a run, shared (F_RDLCK) for a
// check, which a run's lock keeps out and which keeps out a run. 0, or why
// not.
int LockByte(int fd, short type) {
  struct flock byte = {};
  byte.l_type = type;
  byte.l_whence = SEEK_SET;
  byte.l_start = kLockedByte;
  byte.l_len = 1;
#ifdef F_OFD_SETLK
  if (::fcntl(fd, F_OFD_SETLK, &byte) == 0) return 0;
  // A kernel before open-file-description locks.
  if (errno != EINVAL) return errno;
  byte.l_pid = 0;
#endif
  if (::fcntl(fd, F_SETLK, &byte) == 0) return 0;
  return errno;
}

class PosixLock final : public DirectoryLock {
 public:
  PosixLock(int directory, int file, bool remove)
      : directory_(directory), file_(file), remove_(remove) {}
  ~PosixLock() override {
    // Removed while its byte is still held, and only while the name is
    // still this run's file: no other run can hold the file meanwhile.
    struct stat mine, named;
    if (remove_ && ::fstat(file_, &mine) == 0 && ::lstat(kLockFileName, &named) == 0 &&
        SameFile(mine, named)) {
      ::unlink(kLockFileName);
    }
    if (file_ >= 0) ::close(file_);
    ::close(directory_);
  }

 private:
  int directory_;
  int file_;  // -1 for a check that found no lock file
  bool remove_;
};

// The flock of the current directory, taken. A host or file system that has
// no flock for a directory leaves the lock file's byte to do the work.
Status LockDirectory(int* fd) {
  *fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (*fd < 0) return Failed("the DATA directory", "open", errno);
  if (::flock(*fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return Status();
  ::close(*fd);
  *fd = -1;
  return Held();
}

// One try at the lock file's byte. `*again` when the name no longer named
// the file once its byte was locked. A check (`create` false) opens only a
// file that is there, and `*fd` stays -1 where there is none.
Status TryLockFile(bool create, int* fd, bool* again) {
  *again = false;
  *fd = -1;
  const int flags = (create ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int file;
  bool made = false;  // by this run
  do {
    file = create ? ::open(kLockFileName, flags | O_CREAT | O_EXCL, 0666) : -1;
    made = file >= 0;
    if (file < 0 && (!create || errno == EEXIST)) file = ::open(kLockFileName, flags);
  } while (file < 0 && errno == EINTR);
  // Open to every user whatever the umask: a run or a check of another
  // user, a Windows client of a share among them, must be able to open the
  // file to meet its lock, and to take one that a killed run left. It holds
  // no byte.
  if (made) ::fchmod(file, 0666);
  if (file < 0) {
    const int err = errno;
    // A check leaves a file it cannot open to the run that would lock it.
    if (!create) return Status();
    // Removed between the two opens: the next try makes it.
    if (err == ENOENT) {
      *again = true;
      return Status();
    }
    return Failed(kLockFileWhat, "create", err);
  }
  struct stat mine, named;
  if (::fstat(file, &mine) != 0) {
    const int err = errno;
    ::close(file);
    return Failed(kLockFileWhat, "stat", err);
  }
  if (!S_ISREG(mine.st_mode)) {
    ::close(file);
    if (!create) return Status();
    return Status::Error(dos::kAccessDenied,
                         std::string(kLockFileWhat) + ": is not a plain file");
  }
  const int err = LockByte(file, create ? F_WRLCK : F_RDLCK);
  if (err != 0) {
    ::close(file);
    if (err == EAGAIN || err == EACCES) return Held();
    return Failed(kLockFileWhat, "lock", err);
  }
  if (!made) ::usleep(kSettleMicroseconds);
  if (::lstat(kLockFileName, &named) != 0 || !SameFile(mine, named)) {
    // Removed, or replaced, by a run that ended meanwhile.
    ::close(file);
    *again = true;
    return Status();
  }
  *fd = file;
  return Status();
}

Status Lock(bool create, std::unique_ptr<DirectoryLock>* lock) {
  int directory = -1;
  QL_RETURN_IF_ERROR(LockDirectory(&directory));
  int file = -1;
  for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
    bool again = false;
    Status s = TryLockFile(create, &file, &again);
    if (!s.ok()) {
      ::close(directory);
      return s;
    }
    if (!again) {
      *lock = std::make_unique<PosixLock>(directory, file, create);
      return Status();
    }
    ::usleep(kRetryMicroseconds);
  }
  ::close(directory);
  return Status::Error(dos::kAccessDenied,
                       std::string(kLockFileWhat) +
                           ": replaced again and again while it was locked; nothing was "
                           "changed");
}

}  // namespace

Status LockCurrentDirectory(std::unique_ptr<DirectoryLock>* lock) {
  return Lock(/*create=*/true, lock);
}

Status LockCurrentDirectoryToCheck(std::unique_ptr<DirectoryLock>* lock) {
  return Lock(/*create=*/false, lock);
}

}  // namespace ql
