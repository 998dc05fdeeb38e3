// Boards no operator should have, and the upgrader's answer to each: a clear
// error that leaves the board as it was, or a correct upgrade. Never a crash.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>

#include "common/plural.h"
#include "qlmemo/descriptions.h"
#include "qlmemo/records.h"
#include "tests/qlmemo/board.h"
#include "tests/support/tool_run.h"

namespace ql::memo {
namespace {

using namespace ::ql::memo::testing;
using namespace ::ql::testing;

std::string DirFileOf(const std::string& base) {
  std::string name;
  DirFileName(Bytes(base), &name).IgnoreError();
  return name;
}

// The tree's name for the host file that the DOS name `dos_name` opens.
std::string TreeName(const Tree& tree, const std::string& dos_name) {
  auto fold = [](std::string s) {
    for (char& c : s) c = c == '\\' ? '/' : static_cast<char>(std::tolower(c));
    return s;
  };
  for (const auto& [name, bytes] : tree) {
    if (fold(name) == fold(dos_name)) return name;
  }
  return dos_name;
}

// The upgrade of `board` as the walk order makes it.
Tree Upgraded(const Tree& board) {
  const std::string& bases = board.at("fbases.dat");
  const std::string& old_ext = board.at("extended.dat");
  std::string new_ext;
  std::string old_pointers;
  Tree expected = board;
  expected.erase("extended.dat");
  expected["extended.bak"] = old_ext;
  int32_t next = 0;
  uint64_t base_count = 0, entries = 0;
  for (size_t at = 0; at + file_base::kSize <= bases.size(); at += file_base::kSize) {
    ++base_count;
    std::string name = TreeName(board, DirFileOf(bases.substr(at, file_base::kSize)));
    std::string& dir = expected[name];
    for (size_t e = 0; e * dir_entry::kSize < dir.size(); ++e) {
      ++entries;
      int32_t pointer = PointerOf(dir, e);
      if (pointer == -1) continue;
      uint8_t record[extended::kSize];
      BuildExtendedRecord(
          Bytes(old_ext) + static_cast<size_t>(pointer) * old_extended::kSize, record);
      new_ext.append(reinterpret_cast<char*>(record), sizeof record);
      old_pointers.append(dir, e * dir_entry::kSize + dir_entry::kDescPointer, 4);
      PutLongint(reinterpret_cast<uint8_t*>(dir.data()),
                 e * dir_entry::kSize + dir_entry::kDescPointer, next++);
    }
  }
  expected["extended.dat"] = new_ext;
  expected["extptr.bak"] = old_pointers;
  expected["qlmemo.upg"] = MarkAfterRun(
      kQlmemoMark,
      CountOf(base_count, "base", "bases") + ", " + CountOf(entries, "entry", "entries") +
          ", " + CountOf(static_cast<uint64_t>(next), "description", "descriptions"));
  return expected;
}

// Checks what a run left: on success, an exact upgrade of `board`; on
// failure, an explanation and the board exactly as it was, without the
// "newext.dat" the run began.
void ExpectCleanOutcome(const Tree& board, const ToolResult& r, const Tree& after) {
  ASSERT_EQ(r.signal, 0) << "killed by a signal";
  if (r.exit_status != 0) {
    EXPECT_NE(r.err, "");
    EXPECT_EQ(TreeDiff(board, after), "");
    return;
  }
  EXPECT_EQ(TreeDiff(Upgraded(board), after), "");
}

// The exit status of a run that converts the board.
constexpr int kConverts = 0;

class QlmemoMalformed : public ::testing::Test {
 protected:
  // Any outcome, as long as it is a clean one.
  void Check(const Tree& board) {
    WriteTree(dir_.path(), board);
    ToolResult r = RunTool(QLMEMO_EXE, dir_.path());
    ExpectCleanOutcome(board, r, ReadTree(dir_.path()));
  }
  // The outcome `exit_status`, and a clean one.
  void Check(const Tree& board, int exit_status) {
    WriteTree(dir_.path(), board);
    ToolResult r = RunTool(QLMEMO_EXE, dir_.path());
    EXPECT_EQ(r.exit_status, exit_status) << r.out << r.err;
    ExpectCleanOutcome(board, r, ReadTree(dir_.path()));
  }
  TempDir dir_;
};

// A file cut anywhere: where whole records are left the board converts, as
// a shorter board (but for a board without bases); otherwise the partial
// record is a read error (100).
TEST_F(QlmemoMalformed, TruncatedFiles) {
  const Tree board = SmallBoard();
  struct Case {
    const char* name;
    size_t size;
    int exit_status;
  };
  constexpr size_t kBase = file_base::kSize;
  constexpr size_t kEntry = dir_entry::kSize;
  constexpr size_t kOld = old_extended::kSize;
  const Case cases[] = {
      // No base beside descriptions: the bases are missing.
      {"fbases.dat", 0, 1},
      {"fbases.dat", 1, 100},
      {"fbases.dat", kBase, kConverts},  // GENERAL alone
      {"fbases.dat", kBase + kBase / 2, 100},
      {"fbases.dat", 3 * kBase - 1, 100},
      {"GENERAL.DIR", 0, kConverts},
      {"GENERAL.DIR", 1, 100},
      {"GENERAL.DIR", 13 * kEntry + kEntry / 3, 100},
      {"GENERAL.DIR", 20 * kEntry, kConverts},
      {"GENERAL.DIR", 40 * kEntry - 1, 100},
      // GENERAL points at records 0 to 4: any cut leaves one without a record.
      {"extended.dat", 0, 100},
      {"extended.dat", 1, 100},
      {"extended.dat", kOld + 2 * kOld / 3, 100},
      {"extended.dat", 2 * kOld + kOld / 2, 100},
      {"extended.dat", 5 * kOld - 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " cut to " + std::to_string(c.size));
    Tree cut = board;
    ASSERT_LT(c.size, cut[c.name].size());
    cut[c.name].resize(c.size);
    Check(cut, c.exit_status);
  }
}

// The board converts exactly when both directory files are there under
// the names the rules give; a name too long for its field, or one the host
// cannot hold, is a missing file.
TEST_F(QlmemoMalformed, EveryDirNameAndDirPathLength) {
  for (int length = 0; length < 256; length += 5) {
    SCOPED_TRACE("length byte " + std::to_string(length));
    Tree board = {{"extended.dat", OldRecord({Line("x")})}};
    std::string name_rec = FileBase("ABCDEFGHIJKL");
    name_rec[file_base::kDirName] = static_cast<char>(length);
    std::string path_rec = FileBase("P", "", file_base::kDirInPath);
    path_rec[file_base::kDirPath] = static_cast<char>(length);
    board["fbases.dat"] = name_rec + path_rec;
    bool both_there = true;
    for (const std::string* rec : {&name_rec, &path_rec}) {
      std::string file;
      // A name longer than its field is refused as a missing file is.
      const bool named = DirFileName(Bytes(*rec), &file).ok();
      bool holds =
          named && file.find_first_of(std::string("\\/\0", 3)) == std::string::npos;
#ifdef _WIN32
      // Windows drops a name's trailing dot: the file the test would write
      // is not the one the tool asks for, which fails as missing instead.
      holds = holds && !file.ends_with('.');
#endif
      if (holds) board[file] = Entry(0);
      both_there = both_there && holds;
    }
    Check(board, both_there ? kConverts : 1);
  }
}

// Pointers 0 to 4 name the records of SmallBoard's "extended.dat", and -1
// names none; any other is a read error (100) that changes nothing.
TEST_F(QlmemoMalformed, PointersAcrossTheWholeRange) {
  struct Case {
    int32_t pointer;
    int exit_status;
  };
  std::vector<Case> cases = {
      {0, kConverts},
      {1, kConverts},
      {4, kConverts},
      {-1, kConverts},
      {5, 100},
      {-2, 100},
      {INT32_MIN, 100},
      {INT32_MAX, 100},
      {0x01010101, 100},
      // Its byte offset in the old file is past 2 GB.
      {static_cast<int32_t>(0x80000000u / 204), 100},
  };
  std::mt19937 random(7);
  for (int i = 0; i < 20; ++i) {
    const int32_t pointer = static_cast<int32_t>(random());
    cases.push_back({pointer, pointer >= -1 && pointer < 5 ? kConverts : 100});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("pointer " + std::to_string(c.pointer));
    Tree board = SmallBoard();
    board["AREAS/UPLOADS.DIR"] = Entry(0) + Entry(c.pointer);
    Check(board, c.exit_status);
  }
}

TEST_F(QlmemoMalformed, RandomBytes) {
  std::mt19937 random(11);
  auto junk = [&](size_t max) {
    std::string s(random() % max, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
  };
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE("board " + std::to_string(i));
    Tree board = SmallBoard();
    // Random records under the names the walk looks for, so that it gets
    // past the first base now and then.
    if (i % 2) board["fbases.dat"] = FileBase("GENERAL") + junk(3 * file_base::kSize);
    board["GENERAL.DIR"] = junk(6 * dir_entry::kSize);
    board["extended.dat"] = junk(8 * old_extended::kSize);
    Check(board);
  }
}

TEST_F(QlmemoMalformed, DirectoriesAndEmptyNames) {
  struct Case {
    const char* what;
    void (*spoil)(Tree&);
    int exit_status;
  };
  const Case cases[] = {
      {"fbases.dat is a directory",
       [](Tree& b) {
         b.erase("fbases.dat");
         b["fbases.dat/"] = "";
       },
       1},
      {"extended.dat is a directory",
       [](Tree& b) {
         b.erase("extended.dat");
         b["extended.dat/"] = "";
       },
       1},
      {"newext.dat is a directory", [](Tree& b) { b["newext.dat/"] = ""; }, 1},
      {"extended.bak is a directory", [](Tree& b) { b["extended.bak/"] = ""; }, 1},
      {"a directory file is a directory",
       [](Tree& b) {
         b.erase("GENERAL.DIR");
         b["GENERAL.DIR/"] = "";
       },
       1},
      {"an empty DirName",
       [](Tree& b) {
         b["fbases.dat"] = FileBase("");
         b[".DIR"] = Entry(0);
       },
       kConverts},
      {"an empty DirName and DirPath",
       [](Tree& b) { b["fbases.dat"] = FileBase("", "", 4); }, 1},
      {"DirPath naming the root",
       [](Tree& b) { b["fbases.dat"] = FileBase("NOWHERE", "\\", 4); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree board = SmallBoard();
    c.spoil(board);
    Check(board, c.exit_status);
  }
}

}  // namespace
}  // namespace ql::memo
