// Buffers whose blocks outlive them: the bytes held survive a growth, a
// block let go serves the next buffer, and what is kept stays bounded.
#include "common/kept_buffer.h"

#include <gtest/gtest.h>

#include <array>

namespace ql {
namespace {

TEST(KeptBuffer, GrowingKeepsTheBytesHeld) {
  for (size_t first : {size_t{100}, size_t{128 * 1024}}) {
    SCOPED_TRACE(first);
    KeptBuffer buffer;
    buffer.Grow(first);
    for (size_t i = 0; i < first; ++i) buffer.data()[i] = static_cast<uint8_t>(i * 7);
    buffer.Grow(first / 2);  // never shrinks
    buffer.Grow(KeptBuffer::kMostKeptSize);
    ASSERT_GE(buffer.size(), KeptBuffer::kMostKeptSize);
    for (size_t i = 0; i < first; ++i)
      ASSERT_EQ(buffer.data()[i], static_cast<uint8_t>(i * 7)) << i;
  }
}

// Takes every block kept so far and holds it while it lives, so that a
// test starts with none kept whatever ran before it in the process.
class NoneKept {
 public:
  NoneKept() {
    for (KeptBuffer& buffer : held_) buffer.Grow(KeptBuffer::kLeastKept);
  }

 private:
  std::array<KeptBuffer, KeptBuffer::kMostKept> held_;
};

TEST(KeptBuffer, ABlockLetGoServesTheNextBufferAndNoOtherAtOnce) {
  NoneKept none;
  KeptBuffer first;
  first.Grow(256 * 1024);
  const uint8_t* block = first.data();
  first.Clear();
  EXPECT_EQ(first.size(), 0u);

  KeptBuffer next;
  next.Grow(100 * 1024);
  EXPECT_EQ(next.data(), block);
  EXPECT_EQ(next.size(), 256u * 1024);
  KeptBuffer another;
  another.Grow(100 * 1024);
  EXPECT_NE(another.data(), block);
}

TEST(KeptBuffer, KeepsAFewBlocksOfTheSizesWalksUse) {
  NoneKept none;
  {
    KeptBuffer large, small;
    large.Grow(KeptBuffer::kMostKeptSize + 1);
    small.Grow(KeptBuffer::kLeastKept - 1);
  }
  EXPECT_EQ(KeptBuffer::BlocksKept(), 0u);
  {
    std::array<KeptBuffer, KeptBuffer::kMostKept + 2> buffers;
    for (KeptBuffer& buffer : buffers) buffer.Grow(KeptBuffer::kLeastKept);
  }
  EXPECT_EQ(KeptBuffer::BlocksKept(), KeptBuffer::kMostKept);
  // Taken again, and once more let go: still no more than the bound.
  {
    std::array<KeptBuffer, KeptBuffer::kMostKept + 2> buffers;
    for (KeptBuffer& buffer : buffers) buffer.Grow(KeptBuffer::kLeastKept);
    EXPECT_EQ(KeptBuffer::BlocksKept(), 0u);
  }
  EXPECT_EQ(KeptBuffer::BlocksKept(), KeptBuffer::kMostKept);
}

}  // namespace
}  // namespace ql
