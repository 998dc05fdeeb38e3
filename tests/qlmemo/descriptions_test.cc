/*
 * Checks the building blocks of the upgrade on records made in memory, with no files or threads. A
 * file base record yields the name of its directory file, and a four-line description record is
 * widened into the nine-line form. The last test runs the other way, asking whether given bytes
 * could have come out of that widening. Expected records come from the helpers in board.h and are
 * compared whole, so one stray byte fails a test.
 */
#include "qlmemo/descriptions.h"

#include <gtest/gtest.h>

#include <string>

#include "common/dos_error.h"
#include "qlmemo/records.h"
#include "tests/qlmemo/board.h"

namespace ql::memo {
namespace {

using testing::Bytes;
using testing::FileBase;
using testing::Line;
using testing::NewRecord;
using testing::OldRecord;

TEST(DirFileNameTest, ComposesPathNameAndSuffix) {
  struct Case {
    std::string dir_name, dir_path;
    uint8_t flags;
    std::string expected;  // empty: too long
  };
  const std::string long_path = std::string(45, 'p') + "\\";
  // With its backslash this path has 41 characters, so adding UPLOADS (7) and .DIR (4) gives
  // exactly 52. The 46 characters of long_path give 57 with the same name.
  const std::string longest_path = std::string(40, 'p') + "\\";
  const Case cases[] = {
      {"GENERAL", "C:\\FILES\\", file_base::kDirInPath, "C:\\FILES\\GENERAL.DIR"},
      {"GENERAL", "C:\\FILES\\", 0, "GENERAL.DIR"},
      // Only bit 2 tells where the file is.
      {"GENERAL", "C:\\FILES\\", 0xFF & ~file_base::kDirInPath, "GENERAL.DIR"},
      {"GENERAL", "C:\\FILES\\", 0xFF, "C:\\FILES\\GENERAL.DIR"},
      // The stored path is used exactly as it is: no separator is added.
      {"GENERAL", "FILES", file_base::kDirInPath, "FILESGENERAL.DIR"},
      {"", "", 0, ".DIR"},
      // 52 characters fit; one more is never cut into another name.
      {"UPLOADS", longest_path, file_base::kDirInPath, longest_path + "UPLOADS.DIR"},
      {"UPLOADSX", longest_path, file_base::kDirInPath, ""},
      {"UPLOADS", long_path, file_base::kDirInPath, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir_name + " " + c.dir_path);
    std::string rec = FileBase(c.dir_name, c.dir_path, c.flags);
    std::string name;
    Status named = DirFileName(Bytes(rec), &name);
    if (c.expected.empty()) {
      EXPECT_EQ(named.code(), dos::kPathNotFound);
      EXPECT_NE(named.detail().find("too long"), std::string::npos) << named.detail();
      // A refused name is still handed back in full, not cut or cleared.
      EXPECT_EQ(name, c.dir_path + c.dir_name + ".DIR");
    } else {
      EXPECT_TRUE(named.ok()) << named.detail();
      EXPECT_EQ(name, c.expected);
    }
  }
}

TEST(DirFileNameTest, LengthBytesBeyondTheirFieldsAreCutAtTheFieldEnd) {
  std::string rec =
      FileBase("ABCDEFGHIJKL", std::string(108, 'p'), file_base::kDirInPath);
  // Both length bytes now claim more than their fields hold, so reading must stop at 12 characters
  // of name and 108 of path. The result, 108 + 12 + 4 = 124 characters, is then refused as too
  // long.
  rec[file_base::kDirName] = static_cast<char>(200);
  rec[file_base::kDirPath] = static_cast<char>(255);
  EXPECT_EQ(DirName(Bytes(rec)), "ABCDEFGHIJKL");
  std::string name;
  EXPECT_EQ(DirFileName(Bytes(rec), &name).code(), dos::kPathNotFound);
  EXPECT_EQ(name, std::string(108, 'p') + "ABCDEFGHIJKL.DIR");
  // Only the path length changes; the name length still says 200 and is still cut to 12, and 3 +
  // 12 + 4 = 19 characters fit.
  rec[file_base::kDirPath] = 3;
  EXPECT_TRUE(DirFileName(Bytes(rec), &name).ok());
  EXPECT_EQ(name, "pppABCDEFGHIJKL.DIR");
}

TEST(BuildExtendedRecordTest, CarriesFourLinesAndEmptiesTheRest) {
  std::string long_line(50, 'L');
  std::string old_record = OldRecord({
      Line("first", -1, '#'),           // junk past the length is not carried
      Line(long_line + "xx", 60, 'z'),  // a length above 50 is cut to 50
      Line(""),
      Line("last"),
  });
  uint8_t record[extended::kSize];
  // The nonzero fill exposes any byte that BuildExtendedRecord fails to write, including those of
  // the lines it leaves empty.
  std::memset(record, 0x55, sizeof record);
  BuildExtendedRecord(Bytes(old_record), record);
  // The empty third line keeps its place, so "last" stays the fourth line instead of moving up.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), sizeof record),
            NewRecord({"first", long_line, "", "last"}));
}

TEST(BuildExtendedRecordTest, EmptyOldRecordGivesAllZeroRecord) {
  std::string old_record(old_extended::kSize, '\0');
  uint8_t record[extended::kSize];
  std::memset(record, 0x55, sizeof record);
  BuildExtendedRecord(Bytes(old_record), record);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), sizeof record),
            std::string(extended::kSize, '\0'));
}

// What tells upgraded data from old: a record BuildExtendedRecord made, and
// nothing else that differs from one in a byte.
TEST(ReadsAsExtendedRecordTest, TakesOnlyWhatTheUpgradeCouldHaveWritten) {
  const std::string built = NewRecord({"first", std::string(50, 'L'), "", "last"});
  struct Case {
    const char* what;
    size_t at;  // the byte changed, or kSize for none
    uint8_t value;
    bool reads_as_new;
  };
  const Case cases[] = {
      {"as built", extended::kSize, 0, true},
      {"a byte past the length of line 1", 10, 'x', false},
      {"a length above 50", desc_line::kSize, 51, false},
      {"text in line 5", 4 * desc_line::kSize, 1, false},
      {"a byte at the end of line 9", extended::kSize - 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string record = built;
    // The "as built" case has an offset equal to the record's size, so this check leaves the
    // record unchanged.
    if (c.at < record.size()) record[c.at] = static_cast<char>(c.value);
    bool any_text = false;
    EXPECT_EQ(ReadsAsExtendedRecord(Bytes(record), &any_text), c.reads_as_new);
  }
  bool any_text = false;
  // A blank record passes too, so the result alone cannot tell upgraded data from empty data;
  // any_text carries that difference.
  EXPECT_TRUE(ReadsAsExtendedRecord(Bytes(NewRecord({})), &any_text));
  EXPECT_FALSE(any_text) << "an empty record holds no text";
}

}  // namespace
}  // namespace ql::memo
