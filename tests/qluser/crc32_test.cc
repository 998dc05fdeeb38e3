/*
 * Holds TextChecksum to fixed CRC-32 values, from the empty text to bytes 0x00 and 0xFF.
 */
#include "qluser/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace ql::user {
namespace {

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
    // Compared as unsigned bits: 0xCBF43926 has its top bit set and would be negative as an
    // int32_t.
    EXPECT_EQ(static_cast<uint32_t>(TextChecksum(text)), crc) << "\"" << text << "\"";
  }
}

}  // namespace
}  // namespace ql::user
