// The checksum that the new user record keeps in place of a text: the
// standard CRC-32 (ISO 3309, ITU-T V.42; reflected, polynomial 0xEDB88320).
#pragma once

#include <cstdint>
#include <string_view>

namespace ql::user {

// The checksum of a text's characters, `text` holding as many as its
// length byte says (at most 255). The empty text gives 0.
int32_t TextChecksum(std::string_view text);

}  // namespace ql::user
