// From the new user record's seconds counts back to the old record's
// MM/DD/YY date texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ql::user {

// The MM/DD/YY text, of a real day of 1900 to 1999, that DateTextToSeconds
// turns into `seconds`; none when no such text gives it (a count that is not
// one second past a midnight of those years, by the board's calendar).
std::optional<std::string> DateTextForSeconds(int32_t seconds);

}  // namespace ql::user
