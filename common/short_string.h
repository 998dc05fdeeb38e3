// Length-prefixed texts of the board's records.
//
// A ShortString of capacity N takes N + 1 bytes: a length byte, then N
// character bytes of which only the first "length" mean anything.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ql {

// The characters of the ShortString at `field`, its length byte taken as
// stored but never more than `capacity`: a longer length byte would read
// past the field, so the text is cut where the field ends.
inline std::string_view ShortStringText(const uint8_t* field, size_t capacity) {
  size_t length = std::min<size_t>(field[0], capacity);
  return {reinterpret_cast<const char*>(field + 1), length};
}

// Stores `text` as a ShortString of capacity `capacity` at `field`, keeping
// at most its first `capacity` characters. Bytes past the length are left
// as they are: callers start from a zero-filled record.
inline void PutShortString(uint8_t* field, size_t capacity, std::string_view text) {
  size_t length = std::min(text.size(), capacity);
  field[0] = static_cast<uint8_t>(length);
  std::memcpy(field + 1, text.data(), length);
}

// Copies the ShortString at `from` into `to`, both of capacity `capacity`,
// cutting a length byte above the capacity to the capacity.
inline void CopyShortString(uint8_t* to, const uint8_t* from, size_t capacity) {
  PutShortString(to, capacity, ShortStringText(from, capacity));
}

// Joins texts as the board's strings do: at most 255 characters are kept.
inline void AppendShort(std::string& text, std::string_view more) {
  constexpr size_t kMaxShortString = 255;
  size_t room = kMaxShortString - std::min(text.size(), kMaxShortString);
  text.append(more.substr(0, room));
}

}  // namespace ql
