#include "tests/support/tool_run.h"

#include <gtest/gtest.h>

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
  for (;;) {
    path_ = fs::temp_directory_path() / ("qltest." + std::to_string(random()));
    if (fs::create_directory(path_)) return;
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void RunningTool::Collect() {
  result_.out = ReadWholeFile(capture_->path() / "out");
  result_.err = ReadWholeFile(capture_->path() / "err");
}

ToolResult RunTool(const std::string& exe, const fs::path& dir,
                   const std::vector<std::string>& args, const Environment& environment) {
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

Tree ReadTree(const fs::path& dir) {
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = BoardName(fs::relative(e.path(), dir));
    if (e.is_directory()) {
      tree[name + "/"] = "";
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
    stamps[BoardName(fs::relative(e.path(), dir))] = e.last_write_time();
  }
  return stamps;
}

void WriteTree(const fs::path& dir, const Tree& tree) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  for (const auto& [name, bytes] : tree) {
    fs::path path = dir / HostPath(name);
    if (!name.empty() && name.back() == '/') {
      fs::create_directories(path);
      continue;
    }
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
      while (at < bytes.size() && at < it->second.size() && bytes[at] == it->second[at])
        ++at;
      diff << "differs: " << name << " (" << bytes.size() << " bytes expected, "
           << it->second.size() << " found, first difference at byte " << at << ")\n";
    }
  }
  for (const auto& [name, bytes] : actual) {
    if (!expected.count(name)) diff << "unexpected: " << name << "\n";
  }
  return diff.str();
}

}  // namespace ql::testing
