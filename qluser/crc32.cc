/*
 * Computes a text's CRC-32 one byte at a time, through a 256-entry table built at compile time.
 */
#include "qluser/crc32.h"

#include <array>
#include <cstddef>

namespace ql::user {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

// Entry i is i run through eight reflected shift steps.
constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < table.size(); ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x77073096);

// The running value after `count` more bytes.
uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, uint16_t count) {
  // The low byte of the running value, mixed with the next character, picks the entry; the upper
  // 24 bits move down.
  for (size_t i = 0; i < count; ++i) crc = kTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace

int32_t TextChecksum(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // With no characters the value stays all ones, which the inversion below turns into 0.
  uint32_t crc = Crc32Update(kAllOnes, bytes, static_cast<uint16_t>(text.size()));
  return static_cast<int32_t>(crc ^ kAllOnes);
}

}  // namespace ql::user
