// Little-endian integer fields inside record buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ql {

inline uint8_t GetByte(const uint8_t* rec, size_t offset) { return rec[offset]; }

inline uint16_t GetWord(const uint8_t* rec, size_t offset) {
  // Both bytes promote to int before the shift, so bytes 34 12 give 0x1234.
  return static_cast<uint16_t>(rec[offset] | (rec[offset + 1] << 8));
}

inline uint32_t GetU32(const uint8_t* rec, size_t offset) {
  // Widened to unsigned first: as an int, a top byte of 0x80 or more would be shifted into the
  // sign bit.
  return static_cast<uint32_t>(rec[offset]) |
         static_cast<uint32_t>(rec[offset + 1]) << 8 |
         static_cast<uint32_t>(rec[offset + 2]) << 16 |
         static_cast<uint32_t>(rec[offset + 3]) << 24;
}

// A longint: 32-bit signed, two's complement.
inline int32_t GetLongint(const uint8_t* rec, size_t offset) {
  // Bytes FF FF FF FF give -1.
  return static_cast<int32_t>(GetU32(rec, offset));
}

inline void PutByte(uint8_t* rec, size_t offset, uint8_t value) { rec[offset] = value; }

inline void PutWord(uint8_t* rec, size_t offset, uint16_t value) {
  rec[offset] = static_cast<uint8_t>(value);
  rec[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void PutU32(uint8_t* rec, size_t offset, uint32_t value) {
  // Shifts of 0, 8, 16 and 24 store the lowest byte first, whatever the host's byte order.
  for (size_t i = 0; i < 4; ++i) rec[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void PutLongint(uint8_t* rec, size_t offset, int32_t value) {
  PutU32(rec, offset, static_cast<uint32_t>(value));
}

inline uint64_t GetU64(const uint8_t* rec, size_t offset) {
  // The high half must be 64 bits wide before the shift: shifting a 32-bit value by 32 is
  // undefined.
  return GetU32(rec, offset) | uint64_t{GetU32(rec, offset + 4)} << 32;
}

inline void PutU64(uint8_t* rec, size_t offset, uint64_t value) {
  PutU32(rec, offset, static_cast<uint32_t>(value));
  PutU32(rec, offset + 4, static_cast<uint32_t>(value >> 32));
}

}  // namespace ql
