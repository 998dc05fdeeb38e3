/*
 * Runs a tool in a test's directory and turns directories into maps of name to bytes that can be
 * compared. RunTool starts a RunningTool and waits for it. Before that, depending on two
 * environment variables, it may keep a copy of the board or hand the run to RunCheckThenTool,
 * which compares the board before and after --check. Snapshot, ReadTree, WriteTree and TreeDiff
 * share one Tree form, in which a trailing slash marks a directory. Board names pass through
 * BoardName when read and HostPath when written.
 */
#include "tests/support/tool_run.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>

#include "common/console.h"
#include "tests/support/host.h"

namespace ql::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // A random name, created exclusively: create_directory fails on a name
  // that another test took first.
  std::random_device random;
  // When a directory of that name exists, create_directory returns false and another number is
  // drawn; other failures, such as a missing parent, throw out of the constructor.
  for (;;) {
    path_ = fs::temp_directory_path() / ("qltest." + std::to_string(random()));
    if (fs::create_directory(path_)) return;
  }
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor,
  // which would end the test program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Binary mode keeps CR LF as it is on disk. A file that cannot be opened reads as an empty string,
// just as an empty file does.
std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Needs the tool to have ended, since the capture files may be incomplete until then.
void RunningTool::Collect() {
  result_.out = ReadWholeFile(capture_->path() / "out");
  result_.err = ReadWholeFile(capture_->path() / "err");
}

namespace {

// Compares the whole name relative to the board in any letter case: "QLMEMO.UPG" is a mark,
// "sub/qlmemo.upg" is not.
bool IsMarkName(const std::string& name) {
  std::string lower = name;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "qlmemo.upg" || lower == "qluser.upg";
}

// Every name below `dir` with its bytes, a link or any other file that is
// not plain named only by its kind: nothing is followed or opened that a
// read could wait on.
Tree Snapshot(const fs::path& dir) {
  Tree tree;
  std::error_code failed;
  // A failure to open or advance the walk ends the loop without throwing, and the tree holds what
  // was gathered so far.
  for (fs::recursive_directory_iterator it(dir, failed), end; !failed && it != end;
       it.increment(failed)) {
    const std::string name = BoardName(fs::relative(it->path(), dir));
    // symlink_status describes the link itself; status would report its target, and a link to a
    // file would then be read.
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      tree[name] = "<link>";
      it.disable_recursion_pending();
    } else if (fs::is_directory(status)) {
      tree[name + "/"] = "";
    } else if (fs::is_regular_file(status)) {
      // A mark keeps its time here, unlike in ReadTree, so a --check that rewrites a mark with a
      // new time shows as a change.
      tree[name] = ReadWholeFile(it->path());
    } else {
      tree[name] = "<special>";
    }
  }
  return tree;
}

// A plain run of one of the tools, the only option --old-layout: one that
// --check can be asked about.
bool IsPlainRun(const std::string& exe, const std::vector<std::string>& args) {
  // stem drops the extension, so "qlmemo.exe" and "qlmemo" both count.
  const std::string name = fs::path(exe).stem().string();
  if (name != "qlmemo" && name != "qluser") return false;
  for (const std::string& arg : args) {
    if (arg != "--old-layout") return false;
  }
  return true;
}

}  // namespace

std::string WithoutMarkTime(std::string text) {
  const std::string label = kMarkTimeLabel;
  const size_t at = text.find(label);
  if (at == std::string::npos) return text;
  const size_t from = at + label.size();
  // The replacement stops before the CR or LF, so the line ending survives. With the label ending
  // at 46 and the CR at 65, 19 characters are replaced; with no line ending, the rest of the text
  // is.
  const size_t end = text.find_first_of("\r\n", from);
  text.replace(from, (end == std::string::npos ? text.size() : end) - from,
               "(the time of the run)");
  return text;
}

Tree WithoutMarkTimes(Tree tree) {
  for (auto& [name, bytes] : tree) {
    if (IsMarkName(name)) bytes = WithoutMarkTime(bytes);
  }
  return tree;
}

std::string MarkAfterRun(const UpgradeMark& mark, const std::string& records) {
  return WithoutMarkTime(UpgradeMarkText(mark, 0, records));
}

ToolResult RunCheckThenTool(const std::string& exe, const fs::path& dir,
                            const std::vector<std::string>& args,
                            const Environment& environment) {
  ToolOptions options;
  options.environment = environment;
  std::vector<std::string> check_args = {"--check"};
  check_args.insert(check_args.end(), args.begin(), args.end());
  // Both records must be taken before the check: the bytes show a changed board, the times a
  // rewrite with the same bytes.
  const Tree before = Snapshot(dir);
  const Stamps stamps = ReadStamps(dir);
  ToolResult check = RunningTool(exe, dir, check_args, options).Wait();
  EXPECT_EQ(TreeDiff(before, Snapshot(dir)), "") << "--check changed the board";
  EXPECT_TRUE(stamps == ReadStamps(dir)) << "--check wrote to the board";
  ToolResult run = RunningTool(exe, dir, args, options).Wait();
  // Only success is compared: exits 1 and 2 agree, 0 and 2 do not, and a crash (-1) counts as
  // failure.
  EXPECT_EQ(check.exit_status == 0, run.exit_status == 0)
      << "--check and the run disagree: --check exits " << check.exit_status
      << ", the run " << run.exit_status << "\n--check said:\n"
      << check.out << check.err << "the run said:\n"
      << run.out << run.err;
  return run;
}

namespace {

// With QL_DUMP_BOARDS set to a folder, each board a plain run is given is
// kept there, in a folder of its own named by its bytes, with the run's
// arguments in "args" beside it: the boards of the whole suite, for a
// comparison of two builds of the tools. Boards that name another folder
// (drive variables) or hold a link or a special file are left out.
void DumpBoard(const std::string& exe, const fs::path& dir,
               const std::vector<std::string>& args, const Environment& environment) {
  static const char* const dump = std::getenv("QL_DUMP_BOARDS");
  if (dump == nullptr || !environment.empty()) return;
  const Tree board = Snapshot(dir);
  std::string all = fs::path(exe).stem().string();
  for (const std::string& arg : args) all += " " + arg;
  for (const auto& [name, bytes] : board) {
    if (bytes == "<link>" || bytes == "<special>") return;
    // The string holds tool, arguments, names and bytes, so a repeat of the same run on the same
    // board hashes to the same folder and is skipped.
    all += "\n" + name + "\n" + bytes;
  }
  const fs::path kept = fs::path(dump) / std::to_string(std::hash<std::string>()(all));
  std::error_code ignored;
  if (fs::exists(kept, ignored)) return;
  // WriteTree lists the folder it is given before filling it, so the folder has to exist by then.
  fs::create_directories(kept / "board", ignored);
  WriteTree(kept / "board", board);
  // The first line of the string is the tool's name and arguments; a plain run's arguments hold no
  // line feed that could cut it short.
  std::ofstream(kept / "args") << all.substr(0, all.find('\n')) << "\n";
}

}  // namespace

ToolResult RunTool(const std::string& exe, const fs::path& dir,
                   const std::vector<std::string>& args, const Environment& environment) {
  static const bool parity = std::getenv("QL_CHECK_PARITY") != nullptr;
  // The board is kept before anything runs, because the run may change it.
  if (IsPlainRun(exe, args)) DumpBoard(exe, dir, args, environment);
  if (parity && IsPlainRun(exe, args))
    return RunCheckThenTool(exe, dir, args, environment);
  ToolOptions options;
  options.environment = environment;
  return RunningTool(exe, dir, args, options).Wait();
}

std::string OperatorText(const std::string& out) {
  const std::string end(ErrorLineEnd());
  std::string text;
  for (size_t at = 0; at < out.size();) {
    const size_t line_end = out.find('\n', at);
    if (line_end == std::string::npos) {
      text += out.substr(at);
      break;
    }
    const size_t next = line_end + 1;
    // With CR LF expected, "ab\r\n" gives next 4 and ends 2, leaving "ab". A lone "\n" is shorter
    // than the ending, so ends stays at the line's start and the expectation fails without
    // reaching into the line before.
    const size_t ends = next - at >= end.size() ? next - end.size() : at;
    EXPECT_EQ(out.substr(ends, next - ends), end)
        << "a line that does not end as the host's lines do: "
        << out.substr(at, next - at);
    text += out.substr(at, ends - at);
    text += '\n';
    at = next;
  }
  return text;
}

// Unlike Snapshot, this throws when the walk fails and opens whatever is not a directory,
// following links, so it suits boards of plain files.
Tree ReadTree(const fs::path& dir) {
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = BoardName(fs::relative(e.path(), dir));
    if (e.is_directory()) {
      tree[name + "/"] = "";
    } else if (IsMarkName(name)) {
      tree[name] = WithoutMarkTime(ReadWholeFile(e.path()));
    } else {
      tree[name] = ReadWholeFile(e.path());
    }
  }
  return tree;
}

Tree WithoutLeftLock(Tree tree) {
  auto lock = tree.find("qlupgrade.lck");
  if (lock != tree.end() && lock->second.empty()) tree.erase(lock);
  return tree;
}

Stamps ReadStamps(const fs::path& dir) {
  Stamps stamps;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
#ifdef _WIN32
    if (e.is_directory()) continue;
#endif
    // On POSIX hosts a directory's own time also reveals a file that was created and removed
    // again.
    stamps[BoardName(fs::relative(e.path(), dir))] = e.last_write_time();
  }
  return stamps;
}

void WriteTree(const fs::path& dir, const Tree& tree) {
  // Empties the directory but keeps it, so it must already exist.
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  for (const auto& [name, bytes] : tree) {
    fs::path path = dir / HostPath(name);
    if (!name.empty() && name.back() == '/') {
      fs::create_directories(path);
      continue;
    }
    // A tree may name "sub/a" without listing "sub/", so the parent is made here.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
}

bool HostCanHold(const Tree& tree) {
  if (!NamesMatchWithoutCase()) return true;
  std::set<std::string> folded;
  for (const auto& [name, bytes] : tree) {
    std::string fold = name;
    for (char& c : fold)
      c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    // "memo.dat" and "MEMO.DAT" both fold to "MEMO.DAT"; the second insert fails and reveals the
    // twins.
    if (!folded.insert(fold).second) return false;
  }
  return true;
}

std::string TreeDiff(const Tree& expected, const Tree& actual) {
  std::ostringstream diff;
  for (const auto& [name, bytes] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) {
      diff << "missing: " << name << "\n";
    } else if (it->second != bytes) {
      size_t at = 0;
      // Stops at the first unequal byte or at the shorter length: "abcd" against "abXd" gives 2,
      // and so does "abcd" against "ab".
      while (at < bytes.size() && at < it->second.size() && bytes[at] == it->second[at])
        ++at;
      diff << "differs: " << name << " (" << bytes.size() << " bytes expected, "
           << it->second.size() << " found, first difference at byte " << at << ")\n";
    }
  }
  // Names in both trees were compared above, so this pass reports only those missing from the
  // expected tree.
  for (const auto& [name, bytes] : actual) {
    if (!expected.count(name)) diff << "unexpected: " << name << "\n";
  }
  return diff.str();
}

}  // namespace ql::testing
