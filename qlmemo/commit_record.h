// What qlmemo's two commit records ("qlmemo.jnl" for the upgrade,
// "qlmemo.unj" for the undo) share: a small file of a fixed size, written
// whole and made durable with its name, and numbers each followed by their
// complement, which a torn write cannot get right by chance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "common/env.h"
#include "common/le.h"
#include "common/status.h"

namespace ql::memo {

// Writes `size` bytes of `record` as the file `name`, and makes it and its
// name durable.
Status WriteDurableRecord(Env& env, const char* name, const uint8_t* record, size_t size);

// Reads the file `name` into `record` when its size is one of `sizes` (none
// above `capacity`). `*bytes` is its size then; 0 when the file is not there
// or has another size.
Status ReadDurableRecord(Env& env, const char* name, std::initializer_list<size_t> sizes,
                         uint8_t* record, size_t capacity, size_t* bytes, bool* exists);

// A number at `offset` and its complement right after it.
inline void PutChecked(uint8_t* record, size_t offset, uint64_t value) {
  PutU64(record, offset, value);
  PutU64(record, offset + 8, ~value);
}
inline void PutChecked(uint8_t* record, size_t offset, uint32_t value) {
  PutU32(record, offset, value);
  PutU32(record, offset + 4, ~value);
}
// Whether the number at `offset` is followed by its complement.
inline bool Checked64(const uint8_t* record, size_t offset) {
  return GetU64(record, offset + 8) == ~GetU64(record, offset);
}
inline bool Checked32(const uint8_t* record, size_t offset) {
  return GetU32(record, offset + 4) == ~GetU32(record, offset);
}

}  // namespace ql::memo
