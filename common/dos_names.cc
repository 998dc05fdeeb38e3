/*
 * Converts names between code page 437 and UTF-16, and searches a name for a component that stands
 * for a device. Both conversions share one table for the upper 128 bytes: one direction indexes it
 * and the other searches it, so its order decides both. The device search cuts a name at its
 * separators and tests the components from left to right, stopping at the first match.
 */
#include "common/dos_names.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace ql {
namespace {

// Subtracting this from a byte gives its place in kHighHalf: 0x81 takes entry 1, 0x00FC.
constexpr unsigned char kFirstHighByte = 0x80;

// Code page 437 from 0x80 to 0xFF; below that it is ASCII.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

}  // namespace

std::u16string Cp437ToUtf16(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (char c : text) {
    // Where char is signed, 0x81 would be negative, pass for ASCII and miss the table.
    auto byte = static_cast<unsigned char>(c);
    wide.push_back(byte < kFirstHighByte ? char16_t{byte}
                                         : kHighHalf[byte - kFirstHighByte]);
  }
  return wide;
}

std::string Utf16ToCp437(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (char16_t c : text) {
    if (c < kFirstHighByte) {
      bytes.push_back(static_cast<char>(c));
      continue;
    }
    // The position found is turned back into a byte: 0x00FC is entry 1, so it becomes 0x81. A
    // character outside the table's range of values, such as either half of a surrogate pair,
    // gives its own "?".
    auto it = std::find(kHighHalf.begin(), kHighHalf.end(), c);
    bytes.push_back(it == kHighHalf.end()
                        ? '?'
                        : static_cast<char>(kFirstHighByte + (it - kHighHalf.begin())));
  }
  return bytes;
}

namespace {

bool IsDeviceName(std::string_view component) {
  // Windows looks only at what comes before the extension (or a stream's
  // colon), without trailing spaces.
  std::string_view base = component.substr(0, component.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  // CONIN$ and CONOUT$ are the console's own two halves.
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (SameIgnoringCase(base, device)) return true;
  }
  // Exactly one digit from 1 to 9 may follow, so COM0 and COM10 are ordinary names.
  if (base.size() != 4 || base[3] < '1' || base[3] > '9') return false;
  return SameIgnoringCase(base.substr(0, 3), "COM") ||
         SameIgnoringCase(base.substr(0, 3), "LPT");
}

}  // namespace

// The result is a view into the caller's text and keeps the extension: "C:\FILES\NUL.DIR" gives
// "NUL.DIR".
std::string_view FindDeviceName(std::string_view name) {
  // "C:NUL" is the device as well.
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  while (!name.empty()) {
    size_t end = 0;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::string_view component = name.substr(0, end);
    if (IsDeviceName(component)) return component;
    // Steps over the separator too, or takes all that is left when there is none, so the loop
    // ends. Doubled separators give an empty component, which matches no device.
    name.remove_prefix(end < name.size() ? end + 1 : end);
  }
  return {};
}

}  // namespace ql
