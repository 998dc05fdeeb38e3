#include "common/kept_buffer.h"

#include <cstring>
#include <vector>

#include "common/mutex.h"

namespace ql {
namespace {

struct Block {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
};

// Shared by every thread of the process.
class KeptBlocks {
 public:
  // The smallest kept block of at least `n` bytes, or a new one of `n`.
  Block Take(size_t n) {
    {
      MutexLock lock(&mu_);
      size_t best = blocks_.size();
      for (size_t i = 0; i < blocks_.size(); ++i) {
        if (blocks_[i].size >= n &&
            (best == blocks_.size() || blocks_[i].size < blocks_[best].size))
          best = i;
      }
      if (best < blocks_.size()) {
        Block taken = std::move(blocks_[best]);
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(best));
        return taken;
      }
    }
    return {std::make_unique_for_overwrite<uint8_t[]>(n), n};
  }

  size_t Count() {
    MutexLock lock(&mu_);
    return blocks_.size();
  }

  void Give(Block block) {
    if (block.size < KeptBuffer::kLeastKept || block.size > KeptBuffer::kMostKeptSize)
      return;
    MutexLock lock(&mu_);
    if (blocks_.size() < KeptBuffer::kMostKept) blocks_.push_back(std::move(block));
  }

 private:
  Mutex mu_;
  std::vector<Block> blocks_;
};

// Never destroyed: a buffer may be let go while the process ends.
KeptBlocks& TheBlocks() {
  static KeptBlocks* blocks = new KeptBlocks;
  return *blocks;
}

}  // namespace

size_t KeptBuffer::BlocksKept() { return TheBlocks().Count(); }

void KeptBuffer::Grow(size_t n) {
  if (n <= size_) return;
  Block more = n < kLeastKept ? Block{std::make_unique_for_overwrite<uint8_t[]>(n), n}
                              : TheBlocks().Take(n);
  if (size_ > 0) std::memcpy(more.bytes.get(), bytes_.get(), size_);
  Clear();
  bytes_ = std::move(more.bytes);
  size_ = more.size;
}

void KeptBuffer::Clear() {
  if (bytes_ != nullptr) TheBlocks().Give({std::move(bytes_), size_});
  size_ = 0;
}

}  // namespace ql
