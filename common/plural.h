// Counts in the operator's lines: "1 base", "3 bases".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ql {

// `n` and the word for one thing or for many, as `n` takes.
inline std::string CountOf(uint64_t n, std::string_view one, std::string_view many) {
  std::string text = std::to_string(n);
  text += ' ';
  text += n == 1 ? one : many;
  return text;
}

}  // namespace ql
