// The narrow file-system interface that every file operation of the tools
// goes through. The host implementation is in host_env.h; tests put a layer
// in between that fails or stops the run at a chosen operation.
//
// Names are the board's DOS names: "fbases.dat", or a directory path joined
// to a base name such as "C:\FILES\GENERAL.DIR". How they map to host files
// is the Env's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"

namespace ql {

// Where a view hands the bytes of a pass over it (FileView::Scan): `take`
// is called with `context` and each piece in turn.
struct ScanSink {
  void (*take)(void* context, const uint8_t* data, size_t n);
  void* context;
};

// A sink that copies what it is handed to `*to`, and moves `*to` on.
inline ScanSink CopyingSink(uint8_t** to) {
  return {[](void* context, const uint8_t* data, size_t n) {
            uint8_t*& at = *static_cast<uint8_t**>(context);
            std::memcpy(at, data, n);
            at += n;
          },
          to};
}

// Where a file hands the bytes written through it (File::TapWrites): `take`
// is called with `context`, each write's offset and its bytes.
struct WriteTap {
  void (*take)(void* context, uint64_t offset, const uint8_t* data, size_t n);
  void* context;
};

// A read-only view of a file's bytes, for many small reads at scattered
// places that then cost no system call each.
class FileView {
 public:
  // Every piece of a pass but the last is a multiple of this many bytes.
  static constexpr size_t kScanStep = 4096;

  virtual ~FileView() = default;

  // The file's size in bytes when the view was taken.
  virtual uint64_t size() const = 0;
  // Copies the `n` bytes at `offset`, which lie within size(). Fails, and
  // never stops the process, when they cannot be had: the file was shortened
  // since the view was taken, or the disk failed under it.
  virtual Status Copy(uint64_t offset, uint8_t* buf, size_t n) = 0;
  // A hint that the `n` bytes at `offset` will be copied soon. It never
  // fails and never faults; a view may ignore it.
  virtual void Prefetch(uint64_t /*offset*/, size_t /*n*/) const {}
  // A hint that the `n` bytes at `offset` (those of them within size())
  // will be scanned soon: the view may start reading them from the disk at
  // once, in one request, rather than a few pages at a time as the scan
  // faults on them. It never fails and never faults; a view may ignore it.
  virtual void WillScan(uint64_t /*offset*/, uint64_t /*n*/) const {}
  // Hands the `n` bytes at `offset`, which lie within size(), to `sink` in
  // file order, straight from the view's memory: a pass over the file that
  // copies nothing. Fails as Copy does; the pieces handed before the
  // failure are then worth nothing.
  virtual Status Scan(uint64_t offset, uint64_t n, ScanSink sink) = 0;
  // Whether Scan may be called from several threads at once.
  virtual bool ScansConcurrently() const { return false; }
};

class File {
 public:
  virtual ~File() = default;

  // Reads up to `n` bytes at `offset`; `*got` is less than `n` only at the
  // end of the file.
  virtual Status Read(uint64_t offset, uint8_t* buf, size_t n, size_t* got) = 0;
  // Writes all `n` bytes at `offset`, extending the file when needed.
  virtual Status Write(uint64_t offset, const uint8_t* buf, size_t n) = 0;
  virtual Status Size(uint64_t* bytes) = 0;
  // Returns once everything written has reached the disk.
  virtual Status Sync() = 0;
  // A hint that the `n` bytes written at `offset` may start for the disk
  // now, so that the Sync at the end finds less to wait for. It never fails
  // and never waits for the disk; an Env may ignore it.
  virtual void StartWriteback(uint64_t /*offset*/, uint64_t /*n*/) {}
  virtual Status Close() = 0;

  // Writes the first `n` bytes of `*bytes` at `offset`, as Write does. A
  // file that writes behind the run may keep the buffer until they are
  // written, leaving in `*bytes` another of any size, which is the caller's
  // to fill for its next write: so the bytes are not copied on the way.
  virtual Status WriteBuffer(uint64_t offset, std::vector<uint8_t>* bytes, size_t n) {
    return Write(offset, bytes->data(), n);
  }

  // Offers a view of the file as it is now; writes made after it may not
  // show through it. Succeeds with `*view` empty where the Env has no views
  // (or cannot make one of this file), and the caller reads as usual.
  virtual Status View(std::unique_ptr<FileView>* view) {
    view->reset();
    return Status();
  }

  // Hands every write made from now on to `tap`, in the order the writes
  // are made and by whichever thread makes them, so that a file that
  // writes behind the run sums its bytes there, off the run's thread. The
  // writes before any operation but a write or a hint have been handed
  // over when it returns. A tap with no `take` ends it, once the writes
  // handed over are done. False, with nothing changed, where the file
  // cannot: the caller takes the bytes itself.
  virtual bool TapWrites(WriteTap /*tap*/) { return false; }
};

// What a directory holds under one DOS name.
struct NameInfo {
  std::vector<std::string> spellings;  // every case variant there, in byte order
  bool is_link = false;                // the one the tools use is a symbolic link
  // What it is when it is not a plain file: "a directory", "a FIFO", "a
  // device" or "a socket"; empty for a plain file.
  std::string not_a_file;
};

// Whether a run acts on the board, or a check only looks at what the run
// would do, creating and changing nothing.
enum class Intent { kRun, kCheck };

// What CopyOwnerAndMode makes of a file that the run creates in place of an
// old one: in a run, whether it kept the owner; in a check, all of it, as
// the host foresees it.
struct OwnerOutlook {
  // The host gives a new file the old one's owner and mode at all; where it
  // does not, `why_not` says what a new file gets instead.
  bool copied = true;
  bool keeps_owner = true;  // the new file would have the old one's owner and group
  std::string owner;        // the old file's owner and group: "user 0 (root), group 0"
  std::string mode;         // the old file's mode, which the new file takes: "0644"
  std::string why_not;      // when the owner is not kept: why, and whose it would be
};

// Held while it lives: the board's DATA directory is this run's alone. The
// lock goes with the process, however that ends.
class DirectoryLock {
 public:
  virtual ~DirectoryLock() = default;
};

// Held while it lives: a file that the run will rename or rewrite, open with
// the access that takes.
class FileHold {
 public:
  virtual ~FileHold() = default;
};

// What the run will do to a file it holds.
enum class Change { kRename, kRewrite };

class Env {
 public:
  virtual ~Env() = default;

  // Opens an existing file for reading and writing. Whatever is not a plain
  // file (a directory, a FIFO, a device) is refused, without waiting on it.
  virtual Status Open(const std::string& name, std::unique_ptr<File>* file) = 0;
  // A hint that file `name` is to be opened soon: a host whose opens cost
  // much may open it now, on a thread of its own, for the Open to take.
  // The file the Open then gives is the one the name named at the hint; a
  // walk names each file as it reads the one before. An open made ahead
  // that fails is forgotten, and the Open fails as it fails then. Never
  // an error; by default nothing is done.
  virtual void WillOpen(const std::string& /*name*/) {}
  // The size in bytes of file `name`, as Open and File::Size find it, and
  // failing where they fail. A host may answer from the directory instead,
  // where that costs less than an open: it then does not find what only an
  // open finds (another program that refuses to share the file, a file that
  // is read-only), so only a count that the run's own opens follow may rely
  // on it. By default the file is opened.
  virtual Status SizeOf(const std::string& name, uint64_t* bytes);
  // Creates a file for reading and writing, in place of one that exists. The
  // new file is the run's own: never the target of a link of that name, nor a
  // file that has another name too.
  virtual Status Create(const std::string& name, std::unique_ptr<File>* file) = 0;
  // Says whether a file or directory of that name is there. A name in a
  // directory that is missing is not there; a directory that cannot be read
  // is an error, never a "no".
  virtual Status Exists(const std::string& name, bool* exists) = 0;
  virtual Status Inspect(const std::string& name, NameInfo* info) = 0;
  // Renames a file within its directory. Fails with access denied, leaving
  // everything as it was, when a file of the new name already exists.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  virtual Status Remove(const std::string& name) = 0;
  // Makes the names in the directory holding `name` durable: renames,
  // creations and removals done before it survive a power cut.
  virtual Status SyncDir(const std::string& name) = 0;

  // In a run, gives file `to` the permissions of file `from`, and its owner
  // and group where the process may set them; `outlook->keeps_owner` says
  // whether it could. Neither name is followed through a link, and `to` must
  // have no other name: no file but the one the run made is changed.
  // In a check, foresees all of `*outlook` for a file `to` that the run
  // would create now, by the same rules, creating and changing nothing; it
  // fails where the run's call would fail on `from`.
  virtual Status CopyOwnerAndMode(Intent intent, const std::string& from,
                                  const std::string& to, OwnerOutlook* outlook) = 0;

  // The bytes this process may still write on the disk that holds the
  // directory of file `name` (which need not exist yet).
  virtual Status FreeSpace(const std::string& name, uint64_t* bytes) = 0;

  // Takes the lock of the current directory, the board's DATA directory.
  // Fails with access denied, at once, while another run holds it. For a
  // check it creates no file: where the lock lies partly in a file that a
  // run makes, that file is only looked at when it is there already.
  virtual Status LockDataDirectory(Intent intent,
                                   std::unique_ptr<DirectoryLock>* lock) = 0;

  // About how many bytes of memory the run can count on, the page cache
  // for its files included: what the system has free or can free at once,
  // within any limit set on the process. 0 when the host does not say. A
  // hint for choosing how to read, never an error.
  virtual uint64_t AvailableMemory() { return 0; }

  // Fills `buf` with `n` bytes from the system's random source: bytes that
  // nobody can foresee, for a text that must not be guessed.
  virtual Status RandomBytes(uint8_t* buf, size_t n) = 0;

  // Opens file `name` with the access that `change` takes and keeps it open
  // so while `*hold` lives: a file that another program has open, or that
  // cannot be changed, is found before the run changes anything, not
  // halfway through. Where files have share modes (Windows) every use is
  // shared, the run's own included, and a program that opens the file
  // meanwhile must share that access too; elsewhere it is a plain open.
  // Fails with access denied, saying why.
  virtual Status HoldForChange(const std::string& name, Change change,
                               std::unique_ptr<FileHold>* hold) = 0;

  // Holds file `name` for rewriting, as HoldForChange(name, Change::kRewrite)
  // does, through `file`, which Open gave: a file open for reading and
  // writing is held so already, and no second open is needed. By default it
  // stays open while `*hold` lives. A host without share modes closes it:
  // there nothing more is found by keeping a file open that could be opened
  // for writing, and a board of many directory files would run out of
  // descriptors.
  virtual Status KeepForRewrite(const std::string& name, std::unique_ptr<File> file,
                                std::unique_ptr<FileHold>* hold);
};

class OpenFileHold final : public FileHold {
 public:
  explicit OpenFileHold(std::unique_ptr<File> file) : file_(std::move(file)) {}

 private:
  std::unique_ptr<File> file_;
};

inline Status Env::SizeOf(const std::string& name, uint64_t* bytes) {
  *bytes = 0;
  std::unique_ptr<File> file;
  QL_TRY(Open(name, &file));
  Status sized = file->Size(bytes);
  Status closed = file->Close();
  return sized.ok() ? closed : sized;
}

inline Status Env::KeepForRewrite(const std::string& /*name*/, std::unique_ptr<File> file,
                                  std::unique_ptr<FileHold>* hold) {
  *hold = std::make_unique<OpenFileHold>(std::move(file));
  return Status();
}

}  // namespace ql
