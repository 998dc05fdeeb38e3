#include "qluser/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace ql::user {
namespace {

const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

TEST(TextChecksum, CheckValues) {
  const std::pair<std::string, uint32_t> cases[] = {
      {"", 0},
      {"123456789", 0xCBF43926},
      {"a", 0xE8B7BE43},
      {"abc", 0x352441C2},
      {"ABC", 0xA3830348},  // no case folding
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
      {std::string("\0\xff ", 3), 0x570B04A8},
  };
  for (const auto& [text, crc] : cases) {
    EXPECT_EQ(static_cast<uint32_t>(TextChecksum(text)), crc) << "\"" << text << "\"";
  }
}

TEST(Crc32Update, RunsOnAcrossCalls) {
  const std::string text = "123456789";
  uint32_t crc = Crc32Update(0xFFFFFFFF, Bytes(text), 4);
  EXPECT_EQ(Crc32Update(crc, Bytes(text) + 4, 0), crc);
  crc = Crc32Update(crc, Bytes(text) + 4, 5);
  EXPECT_EQ(crc ^ 0xFFFFFFFF, 0xCBF43926);
}

TEST(Crc32Update, TableEntryOne) {
  const uint8_t one = 1;
  EXPECT_EQ(Crc32Update(0, &one, 1), 0x77073096u);
}

}  // namespace
}  // namespace ql::user
