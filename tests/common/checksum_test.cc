// The checksum that qlmemo writes into its commit record: a board left
// half-upgraded on one host may be finished on another, so the same bytes
// must give the same sum on every host, little-endian or big-endian. The
// values are those of the first hosts, little-endian ones.
#include "common/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ql {
namespace {

TEST(ChecksumTest, IsTheSameOnEveryHost) {
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  // Lengths with and without whole words, and with and without a tail; the
  // longest has many steps, which some hosts take on their vector unit.
  struct Case {
    size_t n;
    uint64_t sum;
  } cases[] = {
      {0, 0xD0D6291F88923976u},  {1, 0xEA4E0CBA3175F916u},   {7, 0xC2F68C260AEF62D8u},
      {8, 0xB20E640C098C21D9u},  {31, 0x199860D29428E309u},  {32, 0xBCA6F12EE7523478u},
      {33, 0x99A7538D2487BDA9u}, {100, 0xCC14110E0F1094F3u}, {1000, 0x619C1763CFCDB178u},
  };
  for (const Case& c : cases) {
    Checksum sum;
    sum.Add(bytes.data(), c.n);
    EXPECT_EQ(sum.value(), c.sum) << c.n << " bytes";
  }
}

}  // namespace
}  // namespace ql
