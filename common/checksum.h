// A 64-bit checksum of a stream of bytes, to tell whether a file still holds
// what a walk read from it. Fast enough to run over every record of a large
// board; not meant to stand up to bytes chosen to fool it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/le.h"

namespace ql {

class Checksum {
 public:
  // Bytes added in steps that are each a multiple of this give the same sum
  // however they are split, but for the last step.
  static constexpr size_t kStep = 32;

  void Add(const uint8_t* data, size_t n) {
    bytes_ += n;
    const size_t steps = n / kStep;
    if (steps > 0) {
      AddSteps(lanes_, data, steps);
      data += steps * kStep;
      n -= steps * kStep;
    }
    uint64_t a = lanes_[0], b = lanes_[1];
    for (; n >= sizeof(uint64_t); data += sizeof(uint64_t), n -= sizeof(uint64_t)) {
      a = Mix(a, Word(data));
    }
    if (n > 0) b = Mix(b, Tail(data, n) ^ (uint64_t{n} << 59));
    lanes_[0] = a;
    lanes_[1] = b;
  }

  // Adds the value of `part`, the checksum of other bytes, as eight
  // little-endian bytes: a sum of sums, of a file's blocks summed apart.
  void AddValueOf(const Checksum& part) {
    uint8_t bytes[sizeof(uint64_t)];
    PutU64(bytes, 0, part.value());
    Add(bytes, sizeof bytes);
  }

  uint64_t value() const {
    uint64_t h = bytes_;
    for (uint64_t lane : lanes_) h = Mix(h, lane);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    return h ^ (h >> 33);
  }

  bool operator==(const Checksum& other) const {
    return bytes_ == other.bytes_ && value() == other.value();
  }

 private:
  static constexpr size_t kLanes = 4;
  static_assert(kLanes * sizeof(uint64_t) == kStep);
  static constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;

  // The bytes are taken as little-endian words whatever the host, so that a
  // sum written into a file (the commit record of qlmemo) means the same on
  // every host.
  static uint64_t Word(const uint8_t* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
  }
  static uint64_t Tail(const uint8_t* at, size_t n) {
    uint64_t word = 0;
    for (size_t i = 0; i < n; ++i) word |= uint64_t{at[i]} << (8 * i);
    return word;
  }
  static uint64_t Mix(uint64_t hash, uint64_t word) {
    hash = (hash ^ word) * kMultiplier;
    return hash ^ (hash >> 29);
  }

  // Adds `steps` whole steps, the word of each lane in turn.
  static void AddSteps(uint64_t* lanes, const uint8_t* data, size_t steps) {
#if defined(__i386__)
    // A 64-bit multiplication is three of 32 bits here; the processor's
    // vector unit does them for two lanes at once, where it has one.
    if (HasSse2()) return AddStepsSse2(lanes, data, steps);
#endif
    // Four lanes, so that the multiplications of one step run in parallel.
    // They are worked on in locals: the bytes may alias the lanes, which
    // would make every step wait for the store of the one before.
    uint64_t a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
    for (; steps > 0; data += kStep, --steps) {
      a = Mix(a, Word(data));
      b = Mix(b, Word(data + sizeof(uint64_t)));
      c = Mix(c, Word(data + 2 * sizeof(uint64_t)));
      d = Mix(d, Word(data + 3 * sizeof(uint64_t)));
    }
    lanes[0] = a;
    lanes[1] = b;
    lanes[2] = c;
    lanes[3] = d;
  }
#if defined(__i386__)
  static bool HasSse2();
  static void AddStepsSse2(uint64_t* lanes, const uint8_t* data, size_t steps);
#endif

  uint64_t lanes_[kLanes] = {0x243F6A8885A308D3u, 0x13198A2E03707344u,
                             0xA4093822299F31D0u, 0x082EFA98EC4E6C89u};
  uint64_t bytes_ = 0;
};

}  // namespace ql
