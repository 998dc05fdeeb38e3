// What a host that hands the board's names to the system as they are must
// know about them: the code page of their bytes, and the names that DOS and
// Windows reserve for devices.
#pragma once

#include <string>
#include <string_view>

namespace ql {

// The board's names are bytes of the PC code page 437; this gives the same
// characters in UTF-16.
std::u16string Cp437ToUtf16(std::string_view text);
// The inverse; a character that the code page lacks becomes "?".
std::string Utf16ToCp437(std::u16string_view text);

// True for a name component that opens a device rather than a file: CON,
// PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, and the console's CONIN$ and
// CONOUT$, in any case, with or without an extension ("NUL.DIR" is the null
// device too).
bool IsDeviceName(std::string_view component);

// The first component of `name` (split at "\" and "/") that is a device
// name, or an empty view when there is none.
std::string_view FindDeviceName(std::string_view name);

}  // namespace ql
