// The board's user records, as named offsets and sizes, and the files that
// hold them.
//
//   "USERS.DAT"   OldUserRecord (1567 bytes) before the conversion,
//                 UserRecord (512 bytes) after it
//   "USERS.OLD"   the old file, kept byte for byte once the new one is in place
//   "QLUSER.TMP"  the new file while it is being written
//
// and for qluser --undo, which puts the old layout back:
//
//   "QLUNDO.TMP"  the old-layout file while it is being written
//   "USERS.NEW"   the new file, kept once the undo is done wherever it holds
//                 something the old-layout file does not hold the same way
//
// Both records are packed little-endian layouts. Texts are ShortStrings of
// the capacity given below, taking one byte more than their capacity.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ql::user {

inline constexpr const char* kUsersName = "USERS.DAT";
inline constexpr const char* kUsersOldName = "USERS.OLD";
inline constexpr const char* kTempName = "QLUSER.TMP";
inline constexpr const char* kUndoTempName = "QLUNDO.TMP";
inline constexpr const char* kKeptNewName = "USERS.NEW";

inline constexpr size_t kWordSize = 2;

// Field sizes, the same in both layouts unless named for one of them.
inline constexpr size_t kText1Capacity = 36;
inline constexpr size_t kText2Capacity = 36;
inline constexpr size_t kText3Capacity = 30;
inline constexpr size_t kText4Capacity = 30;
inline constexpr size_t kText5Capacity = 10;
inline constexpr size_t kText6Capacity = 12;
inline constexpr size_t kText7Capacity = 35;
inline constexpr size_t kText8Capacity = 8;
inline constexpr size_t kText9Capacity = 8;
inline constexpr size_t kBlock1Size = 108;
inline constexpr size_t kBlock2Size = 25;
inline constexpr size_t kSet1Size = 3;  // bit set of members 0 to 23
inline constexpr size_t kSet2Size = 4;  // bit set of members 64 to 95
inline constexpr size_t kWord4To13Count = 10;
inline constexpr size_t kByte2To6Count = 5;

// The old layout. Bytes 421 to 422, 448 and 453 to 1537 are not read: their
// content survives only in "USERS.OLD".
namespace old_user {
inline constexpr size_t kSize = 1567;
inline constexpr size_t kHashedTextCapacity = 20;
inline constexpr size_t kDateTextCapacity = 8;  // MM/DD/YY

inline constexpr size_t kText1 = 0;
inline constexpr size_t kText2 = 37;
inline constexpr size_t kHashedText = 74;  // replaced by its checksum
inline constexpr size_t kText6 = 95;
inline constexpr size_t kDate1 = 108;  // date text
inline constexpr size_t kDate2 = 117;  // date text
inline constexpr size_t kDate3 = 126;  // date text
inline constexpr size_t kText3 = 135;
inline constexpr size_t kText4 = 166;
inline constexpr size_t kText5 = 197;
inline constexpr size_t kBlock1 = 208;
inline constexpr size_t kText7 = 316;
inline constexpr size_t kText8 = 352;
inline constexpr size_t kText9 = 361;
inline constexpr size_t kSet1 = 370;
inline constexpr size_t kWord1 = 373;
inline constexpr size_t kSet2 = 375;
inline constexpr size_t kBlock2 = 379;
inline constexpr size_t kByte1 = 404;
inline constexpr size_t kLong1 = 405;
inline constexpr size_t kLong2 = 409;
inline constexpr size_t kLong3 = 413;
inline constexpr size_t kWord2 = 417;
inline constexpr size_t kWord3 = 419;
inline constexpr size_t kWord4 = 423;   // Word4 to Word13, one after another
inline constexpr size_t kByte2 = 443;   // Byte2 to Byte6, one after another
inline constexpr size_t kWord15 = 449;  // a byte here, a word in the new layout
inline constexpr size_t kWord16 = 450;  // a byte here, a word in the new layout
inline constexpr size_t kByte9 = 451;
inline constexpr size_t kByte10 = 452;
inline constexpr size_t kWord14 = 1538;
inline constexpr size_t kLong8 = 1540;  // a word here, a longint in the new layout
inline constexpr size_t kByte7 = 1542;
inline constexpr size_t kByte12 = 1543;
inline constexpr size_t kLong4 = 1544;
inline constexpr size_t kByte15 = 1548;
inline constexpr size_t kByte16 = 1549;
inline constexpr size_t kByte17 = 1550;
inline constexpr size_t kLong5 = 1551;
inline constexpr size_t kLong6 = 1555;
inline constexpr size_t kLong7 = 1559;
inline constexpr size_t kByte11 = 1563;
inline constexpr size_t kByte8 = 1564;
inline constexpr size_t kByte13 = 1565;
inline constexpr size_t kByte14 = 1566;

// Two spans, [begin, end), that hold every byte the conversion reads: all
// that a new record is made of. (Of the first, bytes 421, 422 and 448 are
// not read.)
inline constexpr std::array<std::array<size_t, 2>, 2> kReadSpans = {
    {{kText1, kByte10 + 1}, {kWord14, kSize}}};
}  // namespace old_user

// The new layout. Bytes 136 to 156, 465 and 473 to 511 are always zero.
namespace user {
inline constexpr size_t kSize = 512;

inline constexpr size_t kText1 = 0;
inline constexpr size_t kText2 = 37;
inline constexpr size_t kText3 = 74;
inline constexpr size_t kText4 = 105;
inline constexpr size_t kText5 = 157;
inline constexpr size_t kText6 = 168;
inline constexpr size_t kHashedTextCrc = 181;  // longint, CRC-32 of HashedText
inline constexpr size_t kBlock1 = 185;
inline constexpr size_t kDate1 = 293;  // longint, seconds since 1970
inline constexpr size_t kDate2 = 297;  // longint, seconds since 1970
inline constexpr size_t kDate3 = 301;  // longint, seconds since 1970
inline constexpr size_t kText7 = 305;
inline constexpr size_t kText8 = 341;
inline constexpr size_t kText9 = 350;
inline constexpr size_t kSet1 = 359;
inline constexpr size_t kWord1 = 362;
inline constexpr size_t kSet2 = 364;
inline constexpr size_t kBlock2 = 368;
inline constexpr size_t kByte1 = 393;
inline constexpr size_t kLong1 = 394;
inline constexpr size_t kLong2 = 398;
inline constexpr size_t kLong3 = 402;
inline constexpr size_t kLong4 = 406;
inline constexpr size_t kLong5 = 410;
inline constexpr size_t kLong6 = 414;
inline constexpr size_t kLong7 = 418;
inline constexpr size_t kLong8 = 422;
inline constexpr size_t kWord2 = 426;
inline constexpr size_t kWord3 = 428;
inline constexpr size_t kWord4 = 430;  // Word4 to Word13, one after another
inline constexpr size_t kWord14 = 450;
inline constexpr size_t kWord15 = 452;
inline constexpr size_t kWord16 = 454;
inline constexpr size_t kByte2 = 456;  // Byte2 to Byte6, one after another
inline constexpr size_t kByte7 = 461;
inline constexpr size_t kByte8 = 462;
inline constexpr size_t kByte9 = 463;
inline constexpr size_t kByte10 = 464;
inline constexpr size_t kByte11 = 466;
inline constexpr size_t kByte12 = 467;
inline constexpr size_t kByte13 = 468;
inline constexpr size_t kByte14 = 469;
inline constexpr size_t kByte15 = 470;
inline constexpr size_t kByte16 = 471;
inline constexpr size_t kByte17 = 472;

// The bytes the conversion never writes, [begin, end): zero in every
// converted record.
inline constexpr std::array<std::array<size_t, 2>, 3> kNeverWritten = {
    {{kText4 + kText4Capacity + 1, kText5},
     {kByte10 + 1, kByte11},
     {kByte17 + 1, kSize}}};
}  // namespace user

using OldUserRecord = std::array<uint8_t, old_user::kSize>;
using UserRecord = std::array<uint8_t, user::kSize>;

}  // namespace ql::user
