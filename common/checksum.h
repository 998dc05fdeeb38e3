// A 64-bit checksum of a stream of bytes, to tell whether a file still holds
// what a walk read from it. Fast enough to run over every record of a large
// board; not meant to stand up to bytes chosen to fool it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ql {

class Checksum {
 public:
  void Add(const uint8_t* data, size_t n) {
    bytes_ += n;
    for (; n >= sizeof(uint64_t); data += sizeof(uint64_t), n -= sizeof(uint64_t)) {
      uint64_t word;
      std::memcpy(&word, data, sizeof word);
      Mix(word);
    }
    if (n > 0) {
      uint64_t word = 0;
      std::memcpy(&word, data, n);
      Mix(word ^ (uint64_t{n} << 59));
    }
  }

  uint64_t value() const {
    uint64_t h = hash_ ^ bytes_;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    return h ^ (h >> 33);
  }

  bool operator==(const Checksum& other) const {
    return bytes_ == other.bytes_ && value() == other.value();
  }

 private:
  void Mix(uint64_t word) {
    hash_ = (hash_ ^ word) * 0x9E3779B97F4A7C15u;
    hash_ ^= hash_ >> 29;
  }

  uint64_t hash_ = 0x243F6A8885A308D3u;
  uint64_t bytes_ = 0;
};

}  // namespace ql
