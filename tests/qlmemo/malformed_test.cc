// Boards no operator should have, and the upgrader's answer to each: a clear
// error that leaves the board as it was, or a correct upgrade. Never a crash.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>

#include "qlmemo/descriptions.h"
#include "qlmemo/records.h"
#include "tests/qlmemo/board.h"
#include "tests/support/tool_run.h"

namespace ql::memo {
namespace {

using namespace ::ql::memo::testing;
using namespace ::ql::testing;

const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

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

// Checks what a run left: on success, an exact upgrade of `board`; on
// failure, an explanation and the board as it was.
void ExpectCleanOutcome(const Tree& board, const ToolResult& r, const Tree& after) {
  ASSERT_EQ(r.signal, 0) << "killed by a signal";
  if (r.exit_status != 0) {
    EXPECT_NE(r.err, "");
    Tree rest = after;
    rest.erase("newext.dat");
    EXPECT_EQ(TreeDiff(board, rest), "");
    return;
  }
  // Rebuild what the upgrade must be from the walk order.
  const std::string& bases = board.at("fbases.dat");
  const std::string& old_ext = board.at("extended.dat");
  std::string new_ext;
  Tree expected = board;
  expected.erase("extended.dat");
  expected["extended.bak"] = old_ext;
  int32_t next = 0;
  for (size_t at = 0; at + file_base::kSize <= bases.size(); at += file_base::kSize) {
    std::string name = TreeName(board, DirFileOf(bases.substr(at, file_base::kSize)));
    std::string& dir = expected[name];
    for (size_t e = 0; e * dir_entry::kSize < dir.size(); ++e) {
      int32_t pointer = PointerOf(dir, e);
      if (pointer == -1) continue;
      uint8_t record[extended::kSize];
      BuildExtendedRecord(
          Bytes(old_ext) + static_cast<size_t>(pointer) * old_extended::kSize, record);
      new_ext.append(reinterpret_cast<char*>(record), sizeof record);
      PutLongint(reinterpret_cast<uint8_t*>(dir.data()),
                 e * dir_entry::kSize + dir_entry::kDescPointer, next++);
    }
  }
  expected["extended.dat"] = new_ext;
  EXPECT_EQ(TreeDiff(expected, after), "");
}

class QlmemoMalformed : public ::testing::Test {
 protected:
  void Check(const Tree& board) {
    WriteTree(dir_.path(), board);
    ToolResult r = RunTool(QLMEMO_EXE, dir_.path());
    ExpectCleanOutcome(board, r, ReadTree(dir_.path()));
  }
  TempDir dir_;
};

TEST_F(QlmemoMalformed, TruncatedFiles) {
  const Tree board = SmallBoard();
  for (const char* name : {"fbases.dat", "GENERAL.DIR", "extended.dat"}) {
    const std::string& whole = board.at(name);
    for (size_t size :
         {size_t{0}, size_t{1}, whole.size() / 3, whole.size() / 2, whole.size() - 1}) {
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(size));
      Tree cut = board;
      cut[name] = whole.substr(0, size);
      Check(cut);
    }
  }
}

TEST_F(QlmemoMalformed, EveryDirNameAndDirPathLength) {
  for (int length = 0; length < 256; length += 5) {
    SCOPED_TRACE("length byte " + std::to_string(length));
    Tree board = {{"extended.dat", OldRecord({Line("x")})}};
    std::string name_rec = FileBase("ABCDEFGHIJKL");
    name_rec[file_base::kDirName] = static_cast<char>(length);
    std::string path_rec = FileBase("P", "", file_base::kDirInPath);
    path_rec[file_base::kDirPath] = static_cast<char>(length);
    board["fbases.dat"] = name_rec + path_rec;
    // Both directory files exist under the names the rules give, when those
    // are names this host can hold.
    for (const std::string* rec : {&name_rec, &path_rec}) {
      std::string file = DirFileOf(*rec);
      bool holds = file.find_first_of(std::string("\\/\0", 3)) == std::string::npos;
#ifdef _WIN32
      // Windows drops a name's trailing dot: the file the test would write
      // is not the one the tool asks for, which fails as missing instead.
      holds = holds && !file.ends_with('.');
#endif
      if (holds) board[file] = Entry(0);
    }
    Check(board);
  }
}

TEST_F(QlmemoMalformed, PointersAcrossTheWholeRange) {
  std::mt19937 random(7);
  std::vector<int32_t> pointers = {
      0,  1,         4,         5,          -1,
      -2, INT32_MIN, INT32_MAX, 0x01010101, static_cast<int32_t>(0x80000000u / 204)};
  for (int i = 0; i < 20; ++i) pointers.push_back(static_cast<int32_t>(random()));
  for (int32_t pointer : pointers) {
    SCOPED_TRACE("pointer " + std::to_string(pointer));
    Tree board = SmallBoard();
    board["AREAS/UPLOADS.DIR"] = Entry(0) + Entry(pointer);
    Check(board);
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
  };
  const Case cases[] = {
      {"fbases.dat is a directory",
       [](Tree& b) {
         b.erase("fbases.dat");
         b["fbases.dat/"] = "";
       }},
      {"extended.dat is a directory",
       [](Tree& b) {
         b.erase("extended.dat");
         b["extended.dat/"] = "";
       }},
      {"newext.dat is a directory", [](Tree& b) { b["newext.dat/"] = ""; }},
      {"extended.bak is a directory", [](Tree& b) { b["extended.bak/"] = ""; }},
      {"a directory file is a directory",
       [](Tree& b) {
         b.erase("GENERAL.DIR");
         b["GENERAL.DIR/"] = "";
       }},
      {"an empty DirName",
       [](Tree& b) {
         b["fbases.dat"] = FileBase("");
         b[".DIR"] = Entry(0);
       }},
      {"an empty DirName and DirPath",
       [](Tree& b) { b["fbases.dat"] = FileBase("", "", 4); }},
      {"DirPath naming the root",
       [](Tree& b) { b["fbases.dat"] = FileBase("NOWHERE", "\\", 4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree board = SmallBoard();
    c.spoil(board);
    Check(board);
  }
}

}  // namespace
}  // namespace ql::memo
