// The code page and the device names that a host handing names to the
// system as they are must know.
#include "common/dos_names.h"

#include <gtest/gtest.h>

#include <string>

namespace ql {
namespace {

TEST(Cp437Test, MapsEachByteToItsCharacterAndBack) {
  struct Case {
    unsigned char byte;
    char16_t character;
  } cases[] = {
      {'A', u'A'},  {'\\', u'\\'}, {0x7F, 0x7F}, {0x80, u'Ç'},
      {0x84, u'ä'}, {0x8E, u'Ä'},  {0x9A, u'Ü'}, {0x9E, u'₧'},
      {0xA6, u'ª'}, {0xB0, u'░'},  {0xC4, u'─'}, {0xE1, u'ß'},
      {0xE6, u'µ'}, {0xFD, u'²'},  {0xFE, u'■'}, {0xFF, 0x00A0},
  };
  for (const Case& c : cases) {
    std::string byte(1, static_cast<char>(c.byte));
    EXPECT_EQ(Cp437ToUtf16(byte), std::u16string(1, c.character)) << int{c.byte};
  }
  // The round trip over bytes 1 to 255 also shows that no two of them share a character. The
  // counter is an int because an unsigned char could never reach 256 and end the loop.
  std::string every;
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  EXPECT_EQ(Utf16ToCp437(Cp437ToUtf16(every)), every);
  EXPECT_EQ(Utf16ToCp437(u"A\u20ACB"), "A?B") << "the euro sign is not in the code page";
}

// The expected device is the whole component as written, with its case and extension but without
// drive or folder: "C:NUL.DIR" gives "NUL.DIR". An empty string means no device. A device name
// counts before the dot only, so "GENERAL.NUL" is an ordinary file, and COM takes one digit that
// is not 0.
TEST(DeviceNameTest, FindsDevicesInAnyComponent) {
  struct Case {
    std::string name, device;
  } cases[] = {
      {"NUL", "NUL"},
      {"nul.dir", "nul.dir"},
      {"NUL .DIR", "NUL .DIR"},
      {"C:NUL.DIR", "NUL.DIR"},
      {"FILES\\CON\\GENERAL.DIR", "CON"},
      {"C:\\FILES/aux.txt", "aux.txt"},
      {"Prn", "Prn"},
      {"COM1.DIR", "COM1.DIR"},
      {"lpt9", "lpt9"},
      {"conout$", "conout$"},
      {"NULL.DIR", ""},
      {"CONSOLE", ""},
      {"COM0", ""},
      {"COM10", ""},
      {"LPT", ""},
      {"ANUL", ""},
      {"GENERAL.DIR", ""},
      {"FILES\\GENERAL.NUL", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FindDeviceName(c.name), c.device) << c.name;
}

}  // namespace
}  // namespace ql
