/*
 * Keeps what programs see and what has been synced side by side, and builds from them the trees a
 * power cut could leave. Open files, the current names, the synced names and the history of names
 * share one Inode per file, so syncing its bytes shows through each of them. Operations pass
 * through Step first, which counts them and fails them once the power is off. Bytes become durable
 * through a file's Sync and names through SyncDir; a new file needs both.
 */
#include "tests/support/mem_env.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "common/dos_error.h"

namespace ql::testing {
namespace {

// An open file holds the inode itself, not the name, so a rename or removal leaves it readable and
// writable. The MemEnv is held by reference and must outlive it.
class MemFile final : public File {
 public:
  MemFile(MemEnv& env, std::string name, std::shared_ptr<MemEnv::Inode> inode)
      : env_(env), name_(std::move(name)), inode_(std::move(inode)) {}

  Status Read(uint64_t offset, uint8_t* buf, size_t n, size_t* got) override {
    *got = 0;
    QL_TRY(Usable());
    const std::string& data = inode_->data;
    if (offset < data.size()) {
      *got = std::min<size_t>(n, data.size() - static_cast<size_t>(offset));
      std::memcpy(buf, data.data() + offset, *got);
    }
    return Status();
  }
  Status Write(uint64_t offset, const uint8_t* buf, size_t n) override {
    QL_TRY(Usable());
    std::string& data = inode_->data;
    // A write past the end fills the gap with zeros: 3 bytes at offset 12 of a 10-byte file make
    // it 15 bytes long.
    if (data.size() < offset + n) data.resize(static_cast<size_t>(offset + n), '\0');
    std::memcpy(data.data() + offset, buf, n);
    return Status();
  }
  Status Size(uint64_t* bytes) override {
    QL_TRY(Usable());
    *bytes = inode_->data.size();
    return Status();
  }
  Status Sync() override {
    QL_TRY(Usable());
    inode_->synced = inode_->data;
    return Status();
  }
  Status Close() override {
    QL_TRY(Usable());
    open_ = false;
    return Status();
  }

 private:
  Status Usable() {
    // The step comes before the open check, so an operation on a closed file still counts, and
    // after a cut the power error wins.
    QL_TRY(env_.Step(name_));
    if (!open_) return Status::Error(dos::kFileNotOpen, name_ + ": file not open");
    return Status();
  }

  MemEnv& env_;
  std::string name_;
  std::shared_ptr<MemEnv::Inode> inode_;
  bool open_ = true;
};

}  // namespace

MemEnv::MemEnv(const Tree& files) {
  for (const auto& [name, bytes] : files) {
    if (!name.empty() && name.back() == '/') {
      std::string spelling = name.substr(0, name.size() - 1);
      dirs_[Key(spelling)] = spelling;
      continue;
    }
    auto inode = std::make_shared<Inode>();
    inode->data = inode->synced = bytes;
    names_[Key(name)] = {name, inode};
  }
  synced_names_ = names_;
  history_.push_back(names_);
}

// Folds ASCII letters only and drops leading and repeated separators, so "\DATA\\Users.dat"
// becomes "data/users.dat". A trailing separator stays, and CheckParent refuses such a name.
std::string MemEnv::Key(const std::string& name) {
  std::string key;
  for (char c : name) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/' && (key.empty() || key.back() == '/')) continue;
    key += c;
  }
  return key;
}

std::string MemEnv::Parent(const std::string& key) {
  size_t slash = key.rfind('/');
  return slash == std::string::npos ? "" : key.substr(0, slash);
}

Status MemEnv::CheckParent(const std::string& name, const std::string& key) const {
  std::string parent = Parent(key);
  if (!parent.empty() && !dirs_.count(parent)) {
    return Status::Error(dos::kPathNotFound, name + ": path not found");
  }
  if (key.empty() || key.back() == '/' || dirs_.count(key)) {
    return Status::Error(dos::kAccessDenied, name + ": not a file");
  }
  return Status();
}

Status MemEnv::Step(const std::string& name) {
  ++ops_;
  // Zero means no cut is armed. With 3, the first two counted steps pass and the third and later
  // ones fail.
  if (cut_at_ != 0 && ops_ >= cut_at_) {
    return Status::Error(dos::kGeneralFailure, name + ": the power is off");
  }
  return Status();
}

Tree MemEnv::Current() const {
  Tree tree;
  for (const auto& [key, spelling] : dirs_) tree[spelling + "/"] = "";
  for (const auto& [key, entry] : names_) tree[entry.spelling] = entry.inode->data;
  return tree;
}

Tree MemEnv::Durable() const {
  Tree tree;
  for (const auto& [key, spelling] : dirs_) tree[spelling + "/"] = "";
  // A file removed without a SyncDir comes back here, and a new one is missing until SyncDir,
  // however often its bytes were synced.
  for (const auto& [key, entry] : synced_names_)
    tree[entry.spelling] = entry.inode->synced;
  return tree;
}

Tree MemEnv::SurvivorOfPowerCut(uint32_t seed) const {
  constexpr size_t kSector = 512;
  std::mt19937 random(seed);
  auto pick = [&random](size_t n) {  // 0 .. n
    return static_cast<size_t>(random() % (n + 1));
  };
  // Taken from the whole history, since a directory now empty may still have files in an earlier
  // state.
  std::set<std::string> parents;
  for (const Directory& names : history_) {
    for (const auto& [key, entry] : names) parents.insert(Parent(key));
  }
  Tree tree;
  for (const auto& [key, spelling] : dirs_) tree[spelling + "/"] = "";
  for (const std::string& parent : parents) {
    auto synced = synced_change_.find(parent);
    size_t from = synced == synced_change_.end() ? 0 : synced->second;
    // Each directory draws its own state, so a rename between two can leave the file under both
    // names or neither. With 5 states and the last sync at index 2, the draw is among 2, 3 and 4.
    const Directory& names = history_[from + pick(history_.size() - 1 - from)];
    for (const auto& [key, entry] : names) {
      if (Parent(key) != parent) continue;
      const std::string& data = entry.inode->data;
      std::string kept = entry.inode->synced;
      // Synced 600 bytes and current 1300 give a size of either; bytes added by growing stay zero
      // unless their sector is taken below.
      kept.resize(random() % 2 ? data.size() : kept.size(), '\0');
      for (size_t at = 0; at < kept.size(); at += kSector) {
        if (random() % 2 == 0 || at >= data.size()) continue;
        size_t n = std::min({kSector, kept.size() - at, data.size() - at});
        kept.replace(at, n, data, at, n);
      }
      tree[entry.spelling] = kept;
    }
  }
  return tree;
}

Status MemEnv::Open(const std::string& name, std::unique_ptr<File>* file) {
  QL_TRY(Step(name));
  std::string key = Key(name);
  QL_TRY(CheckParent(name, key));
  auto it = names_.find(key);
  if (it == names_.end())
    return Status::Error(dos::kFileNotFound, name + ": file not found");
  *file = std::make_unique<MemFile>(*this, name, it->second.inode);
  return Status();
}

Status MemEnv::Create(const std::string& name, std::unique_ptr<File>* file) {
  QL_TRY(Step(name));
  std::string key = Key(name);
  QL_TRY(CheckParent(name, key));
  auto it = names_.find(key);
  if (it == names_.end()) {
    // A new file's name reaches the disk only with its directory.
    it = names_.emplace(key, Entry{name, std::make_shared<Inode>()}).first;
    NamesChanged();
  } else {
    // Only the visible bytes go: the synced ones stay until Sync, so a cut may bring the old
    // contents back. The names do not change, so the history gets no entry.
    it->second.inode->data.clear();
  }
  *file = std::make_unique<MemFile>(*this, name, it->second.inode);
  return Status();
}

Status MemEnv::Exists(const std::string& name, bool* exists) {
  *exists = false;
  QL_TRY(Step(name));
  *exists = names_.count(Key(name)) > 0;
  return Status();
}

Status MemEnv::Inspect(const std::string& name, NameInfo* info) {
  *info = NameInfo();
  QL_TRY(Step(name));
  auto it = names_.find(Key(name));
  if (it != names_.end()) info->spellings.push_back(it->second.spelling);
  return Status();
}

Status MemEnv::CopyOwnerAndMode(Intent intent, const std::string& from,
                                const std::string&, OwnerOutlook* outlook) {
  *outlook = OwnerOutlook();
  if (intent == Intent::kCheck) {
    outlook->owner = "the board's user";
    outlook->mode = "that of a memory file";
  }
  return Step(from);
}

namespace {

class MemLock final : public DirectoryLock {
 public:
  explicit MemLock(std::shared_ptr<bool> locked) : locked_(std::move(locked)) {
    *locked_ = true;
  }
  ~MemLock() override { *locked_ = false; }

 private:
  std::shared_ptr<bool> locked_;
};

}  // namespace

// A check takes the lock as a run does: a memory board has no lock file.
Status MemEnv::LockDataDirectory(Intent, std::unique_ptr<DirectoryLock>* lock) {
  QL_TRY(Step("lock"));
  // Checked before a MemLock is made, since destroying a second one would clear the flag under the
  // first.
  if (*locked_) return Status::Error(dos::kAccessDenied, "another run holds the board");
  *lock = std::make_unique<MemLock>(locked_);
  return Status();
}

Status MemEnv::HoldForChange(const std::string& name, Change /*change*/,
                             std::unique_ptr<FileHold>* hold) {
  QL_TRY(Step(name));
  if (!names_.count(Key(name)))
    return Status::Error(dos::kFileNotFound, name + ": file not found");
  *hold = std::make_unique<FileHold>();
  return Status();
}

Status MemEnv::RandomBytes(uint8_t* buf, size_t n) {
  QL_TRY(Step("random"));
  for (size_t i = 0; i < n; ++i) {
    // Wraps modulo 2^32; the byte comes from bits 16 to 23, as the low bits of such a sequence
    // repeat soonest. From state 1 the first byte is 198.
    random_ = random_ * 1103515245u + 12345u;
    buf[i] = static_cast<uint8_t>(random_ >> 16);
  }
  return Status();
}

Status MemEnv::Rename(const std::string& from, const std::string& to) {
  QL_TRY(Step(from));
  auto it = names_.find(Key(from));
  if (it == names_.end())
    return Status::Error(dos::kFileNotFound, from + ": file not found");
  std::string to_key = Key(to);
  QL_TRY(CheckParent(to, to_key));
  if (names_.count(to_key))
    return Status::Error(dos::kAccessDenied, to + ": already exists");
  // Copied before the erase, which invalidates the iterator. The history is noted once, after both
  // changes, so no state in it shows the rename half done.
  Entry moved{to, it->second.inode};
  names_.erase(it);
  names_[to_key] = moved;
  NamesChanged();
  return Status();
}

Status MemEnv::Remove(const std::string& name) {
  QL_TRY(Step(name));
  if (names_.erase(Key(name)) == 0) {
    return Status::Error(dos::kFileNotFound, name + ": file not found");
  }
  NamesChanged();
  return Status();
}

Status MemEnv::FreeSpace(const std::string& name, uint64_t* bytes) {
  QL_TRY(Step(name));
  *bytes = free_space_;
  return Status();
}

Status MemEnv::SyncDir(const std::string& name) {
  QL_TRY(Step(name));
  std::string parent = Parent(Key(name));
  // `name` is an entry in the directory to sync, not the directory itself. The old synced names
  // are dropped first, or removed and renamed files would stay durable; other directories keep
  // theirs.
  for (auto it = synced_names_.begin(); it != synced_names_.end();) {
    it = Parent(it->first) == parent ? synced_names_.erase(it) : std::next(it);
  }
  for (const auto& [key, entry] : names_) {
    if (Parent(key) == parent) synced_names_[key] = entry;
  }
  synced_change_[parent] = history_.size() - 1;
  return Status();
}

}  // namespace ql::testing
