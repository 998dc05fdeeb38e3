// The board's names as DOS has them: how their components are separated and
// compared, the code page of their bytes, and the names that DOS and Windows
// reserve for devices.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ql {

// "\" and "/" both separate the components of a name.
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

inline char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The board matches names without regard to the case of ASCII letters; the
// code page's other letters are compared as they are.
inline bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// The board's names are bytes of the PC code page 437; this gives the same
// characters in UTF-16.
std::u16string Cp437ToUtf16(std::string_view text);
// The inverse; a character that the code page lacks becomes "?".
std::string Utf16ToCp437(std::u16string_view text);

// The first component of `name` (split at "\" and "/") that opens a device
// rather than a file, or an empty view when there is none. The devices are
// CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, and the console's CONIN$
// and CONOUT$, in any case, with or without an extension ("NUL.DIR" is the
// null device too).
std::string_view FindDeviceName(std::string_view name);

}  // namespace ql
