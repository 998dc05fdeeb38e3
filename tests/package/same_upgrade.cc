// same_upgrade: runs the tools as a package delivers them and the build
// tree's tools on the same boards, step by step, and reports every
// difference in what they printed, how they ended and the files they left.
//
//   same_upgrade MAKE_BOARD REF_QLMEMO REF_QLUSER QLMEMO QLUSER [RUNNER]
//
// RUNNER, when given, is the program that starts the packaged tools (wine
// for the Windows build); the tool's path is its one argument. Tools started
// so run on another system, whose own words for an error differ: there each
// line of standard error must name the same tool and file, and only the
// system's account after that may differ. Exits 0 when every step of every
// board agrees.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

using ql::testing::ReadTree;
using ql::testing::RunTool;
using ql::testing::TempDir;
using ql::testing::ToolResult;
using ql::testing::TreeDiff;

enum class Tool { kMemo, kUser };

constexpr int kAnyStatus = -2;

struct Step {
  Tool tool;
  int status;  // what the build tree's tool must end with, or kAnyStatus
};

struct Case {
  const char* name;
  bool demo_board;  // otherwise the DATA directory starts empty
  std::vector<Step> steps;
};

// The operator's run, then the same runs again on the upgraded board, and
// the runs in a directory that is not a board at all.
const Case kCases[] = {
    {"demo board, each tool twice",
     true,
     {{Tool::kMemo, 0},
      {Tool::kUser, 0},
      {Tool::kMemo, kAnyStatus},
      {Tool::kUser, kAnyStatus}}},
    {"empty directory", false, {{Tool::kMemo, 1}, {Tool::kUser, 1}}},
};

struct Tools {
  std::string qlmemo;
  std::string qluser;
  std::string runner;  // empty: the tools start directly

  ToolResult Run(Tool tool, const TempDir& dir) const {
    const std::string& exe = tool == Tool::kMemo ? qlmemo : qluser;
    if (runner.empty()) return RunTool(exe, dir.path());
    ToolResult r = RunTool(runner, dir.path(), {exe});
    Settle(dir.path());
    return r;
  }

  // Wine closes a Windows program's handles a moment after the program's
  // own process has ended: until then the folder holds the run's lock file,
  // which the system removes with the run's last handle, and the lock is
  // still taken. Waits for it to go, so that the next step and the
  // comparison see the folder as the system leaves it.
  static void Settle(const std::filesystem::path& dir) {
    for (int tries = 0; std::filesystem::exists(dir / "qlupgrade.lck"); ++tries) {
      if (tries == 600) {
        std::fprintf(stderr,
                     "same_upgrade: qlupgrade.lck still there a minute after the run\n");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
};

// Console texts end in CR LF and may hold any byte: shown escaped.
std::string Shown(const std::string& text) {
  std::string shown;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c < ' ' || c > '~') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      shown += hex;
    } else {
      shown += ch;
    }
  }
  return "\"" + shown + "\"";
}

// Lines of standard error, without their ends: Windows ends them in CR LF,
// Linux in a bare line feed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    size_t kept = end > begin && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(text.substr(begin, kept - begin));
    begin = end + 1;
  }
  return lines;
}

// An error line reads "tool: file: what the system said".
std::string NamedPart(const std::string& line) {
  size_t tool_end = line.find(": ");
  if (tool_end == std::string::npos) return line;
  size_t file_end = line.find(": ", tool_end + 2);
  return file_end == std::string::npos ? line : line.substr(0, file_end);
}

// `text` with the time a refusal by the mark of the upgrade quotes from the
// mark ("(at 2026-12-25 16:05:43 UTC)"): two runs a moment apart write their
// marks at different seconds.
std::string WithoutQuotedMarkTime(std::string text) {
  const std::string opening = "(at ";
  const std::string closing = " UTC)";
  const size_t time_size = std::string("2026-12-25 16:05:43").size();
  for (size_t at = text.find(opening); at != std::string::npos;
       at = text.find(opening, at + 1)) {
    const size_t time = at + opening.size();
    if (time + time_size + closing.size() > text.size() ||
        text.compare(time + time_size, closing.size(), closing) != 0) {
      continue;
    }
    text.replace(at, opening.size() + time_size + closing.size(),
                 "(at the time of the run)");
  }
  return text;
}

bool SameErrors(const std::string& want_text, const std::string& got_text,
                bool other_host) {
  const std::string want = WithoutQuotedMarkTime(want_text);
  const std::string got = WithoutQuotedMarkTime(got_text);
  if (!other_host) return want == got;
  std::vector<std::string> want_lines = Lines(want);
  std::vector<std::string> got_lines = Lines(got);
  if (want_lines.size() != got_lines.size()) return false;
  for (size_t i = 0; i < want_lines.size(); ++i) {
    if (NamedPart(want_lines[i]) != NamedPart(got_lines[i])) return false;
  }
  return true;
}

std::string ResultDiff(const ToolResult& want, const ToolResult& got, bool other_host) {
  std::string diff;
  if (want.exit_status != got.exit_status || want.signal != got.signal) {
    diff += "exit status " + std::to_string(got.exit_status) + " (signal " +
            std::to_string(got.signal) + "), expected " +
            std::to_string(want.exit_status) + "\n";
  }
  if (want.out != got.out)
    diff += "stdout " + Shown(got.out) + ", expected " + Shown(want.out) + "\n";
  if (!SameErrors(want.err, got.err, other_host))
    diff += "stderr " + Shown(got.err) + ", expected " + Shown(want.err) + "\n";
  return diff;
}

bool MakeDemoBoard(const std::string& make_board, const TempDir& dir) {
  ToolResult made = RunTool(make_board, dir.path(), {"demo", dir.path().string()});
  if (made.exit_status == 0) return true;
  std::fprintf(stderr, "same_upgrade: %s failed: %s\n", make_board.c_str(),
               made.err.c_str());
  return false;
}

bool Check(const Case& c, const std::string& make_board, const Tools& reference,
           const Tools& packaged) {
  TempDir want_dir;
  TempDir got_dir;
  if (c.demo_board &&
      (!MakeDemoBoard(make_board, want_dir) || !MakeDemoBoard(make_board, got_dir))) {
    return false;
  }
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    ToolResult want = reference.Run(step.tool, want_dir);
    ToolResult got = packaged.Run(step.tool, got_dir);
    std::string diff;
    if (step.status != kAnyStatus && want.exit_status != step.status) {
      diff += "the build tree's tool ended with " + std::to_string(want.exit_status) +
              ", expected " + std::to_string(step.status) + ": " + want.err + "\n";
    }
    diff += ResultDiff(want, got, !packaged.runner.empty());
    diff += TreeDiff(ReadTree(want_dir.path()), ReadTree(got_dir.path()));
    if (!diff.empty()) {
      std::fprintf(stderr, "same_upgrade: %s, step %zu (%s):\n%s", c.name, i + 1,
                   step.tool == Tool::kMemo ? "qlmemo" : "qluser", diff.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr,
                 "usage: same_upgrade MAKE_BOARD REF_QLMEMO REF_QLUSER QLMEMO QLUSER "
                 "[RUNNER]\n");
    return 2;
  }
  // The tools start in a board of their own, so relative paths would miss.
  auto path = [&](int i) { return std::filesystem::absolute(argv[i]).string(); };
  const std::string make_board = path(1);
  const Tools reference{path(2), path(3), ""};
  const Tools packaged{path(4), path(5), argc == 7 ? path(6) : ""};
  bool all_agree = true;
  for (const Case& c : kCases) {
    if (!Check(c, make_board, reference, packaged)) all_agree = false;
  }
  return all_agree ? 0 : 1;
}
