// The tools' options, through the real executables: help and version answer
// without a look at the board, and any other argument changes nothing.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "tests/qlmemo/board.h"
#include "tests/qluser/user_files.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/host.h"
#include "tests/support/tool_run.h"

namespace ql::testing {
namespace {

struct ToolCase {
  const char* exe;
  const char* name;
};
const ToolCase kTools[] = {{QLMEMO_EXE, "qlmemo"}, {QLUSER_EXE, "qluser"}};

// Every line of `text` ends in the host's line end of the operator's lines:
// CR LF on Windows, a line feed elsewhere.
bool EndsLinesAsTheHost(const std::string& text) {
  size_t lines = 0, ended = 0;
  const std::string end(ErrorLineEnd());
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    ++lines;
  for (size_t at = text.find(end); at != std::string::npos; at = text.find(end, at + 1))
    ++ended;
  return lines > 0 && lines == ended && text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A board that both tools would upgrade.
Tree Board() {
  Tree board = memo::testing::SmallBoard();
  board["USERS.DAT"] = user::testing::OldUsersFile(3, 100);
  return board;
}

std::vector<std::string> HelpSpellings() {
  std::vector<std::string> spellings = {"--help", "-h"};
#ifdef _WIN32
  spellings.push_back("/?");
#endif
  return spellings;
}

// Runs `exe` with `args` on a board and expects nothing of it changed.
ToolResult RunOnBoard(const char* exe, const std::vector<std::string>& args) {
  TempDir dir;
  const Tree board = Board();
  WriteTree(dir.path(), board);
  ToolResult r = RunTool(exe, dir.path(), args);
  EXPECT_EQ(TreeDiff(board, ReadTree(dir.path())), "");
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The help in the GNU form, and within an 80-column console: no line wraps.
TEST(CommandLine, HelpGoesToStandardOutput) {
  for (const ToolCase& tool : kTools) {
    for (const std::string& help : HelpSpellings()) {
      SCOPED_TRACE(std::string(tool.name) + " " + help);
      ToolResult r = RunOnBoard(tool.exe, {help});
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(r.out.rfind(std::string("Usage: ") + tool.name + " [OPTION]...", 0), 0u)
          << r.out;
      EXPECT_TRUE(EndsLinesAsTheHost(r.out)) << r.out;
      EXPECT_NE(r.out.find("--version"), std::string::npos);
      for (const std::string& line : Lines(r.out)) EXPECT_LE(line.size(), 79u) << line;
      EXPECT_EQ(r.err, "");
    }
  }
}

// Each tool describes its options in its own words: no option line of one
// tool's help that is not shared by both speaks of the other tool's files.
TEST(CommandLine, EachToolsHelpIsInItsOwnWords) {
  const std::string memo = RunOnBoard(QLMEMO_EXE, {"--help"}).out;
  const std::string user = RunOnBoard(QLUSER_EXE, {"--help"}).out;
  for (const std::string& line : Lines(user)) {
    EXPECT_EQ(line.find("description"), std::string::npos) << line;
    EXPECT_EQ(line.find("upgraded"), std::string::npos) << line;
  }
  for (const std::string& line : Lines(memo)) {
    EXPECT_EQ(line.find("user record"), std::string::npos) << line;
    EXPECT_EQ(line.find("converted"), std::string::npos) << line;
  }
}

// In the GNU form: the program, its package and version, then the
// copyright and the licence that the packages carry (packaging/copyright).
TEST(CommandLine, VersionIsTheProjects) {
  std::string copyright, licence;
  bool in_licence = false;
  for (const std::string& line :
       Lines(ReadWholeFile(QL_SOURCE_DIR "/packaging/copyright"))) {
    if (line.rfind("Copyright: ", 0) == 0) copyright = "Copyright (C) " + line.substr(11);
    if (in_licence && line.rfind(" ", 0) == 0) licence += line.substr(1) + "\n";
    in_licence =
        line.rfind("License: ", 0) == 0 || (in_licence && line.rfind(" ", 0) == 0);
  }
  ASSERT_NE(copyright, "");
  ASSERT_NE(licence, "");
  for (const ToolCase& tool : kTools) {
    SCOPED_TRACE(tool.name);
    ToolResult r = RunOnBoard(tool.exe, {"--version"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, WithOperatorLineEnds(std::string(tool.name) +
                                          " (quorlane-upgrade) " QL_VERSION "\n" +
                                          copyright + "\n" + licence));
    EXPECT_EQ(r.err, "");
  }
}

// Every argument is read before any is acted on: one that the tool does not
// take is refused even beside --help.
TEST(CommandLine, AnyOtherArgumentIsRefusedWithTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--frobnicate"}, {"-x"},           {"help"},           {""},    {"--HELP"},
      {"--help=1"},     {"--", "--help"}, {"--version", "x"}, {"-hv"},
#ifndef _WIN32
      {"/?"},
#endif
  };
  for (const ToolCase& tool : kTools) {
    for (const std::vector<std::string>& args : cases) {
      SCOPED_TRACE(std::string(tool.name) + " " + args[0]);
      ToolResult usage = RunOnBoard(tool.exe, {"--help"});
      ToolResult r = RunOnBoard(tool.exe, args);
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.out, "");
      const std::string first = r.err.substr(0, r.err.find('\n') + 1);
      EXPECT_NE(first.find(std::string(tool.name) + ": unknown argument"),
                std::string::npos)
          << r.err;
      EXPECT_NE(first.find("nothing was changed"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.substr(first.size()), usage.out);
      EXPECT_TRUE(EndsLinesAsTheHost(r.err)) << r.err;
    }
  }
}

// While another run holds the board, help and version still answer: they
// take no lock.
TEST(CommandLine, HelpAndVersionTakeNoLock) {
  const Tree board = {{"USERS.DAT", user::testing::OldUsersFile(3, 100)}};
  const std::vector<std::string> log = Operations(QLUSER_FAULTY_EXE, board);
  const int k = OperationNamed(log, "write QLUSER.TMP");
  ASSERT_GT(k, 0);
  TempDir dir;
  WriteTree(dir.path(), board);
  RunningTool holder(QLUSER_FAULTY_EXE, dir.path(), {"pause", std::to_string(k)}, {});
  ASSERT_TRUE(holder.WaitUntilStopped());
  for (const ToolCase& tool : kTools) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(tool.name) + " " + option);
      ToolResult r = RunTool(tool.exe, dir.path(), {option});
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    }
  }
  holder.Continue();
  EXPECT_EQ(holder.Wait().exit_status, 0);
}

// The operator's pages name every option, and each example command they
// give is one the tool takes. On Linux: the read-me and the manual pages,
// whose synopsis and OPTIONS section the build writes from the option table;
// on Windows, the zip's read-me, as the build makes it (QL_README).
std::string Flat(std::string text) {
  std::string flat;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\\-") == 0) {
      flat += '-';
      ++i;
    } else if (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t') {
      if (!flat.empty() && flat.back() != ' ') flat += ' ';
    } else {
      flat += text[i];
    }
  }
  return flat;
}

// Whether `word` runs `tool`: "qlmemo", also from a folder and with its
// extension on Windows ("C:\QLUPGRADE\qlmemo", "qlmemo.exe").
bool RunsTool(const std::string& word, const std::string& tool) {
  std::string name = word.substr(
      word.find_last_of("\\/") == std::string::npos ? 0 : word.find_last_of("\\/") + 1);
#ifdef _WIN32
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) {
    name.resize(name.size() - 4);
  }
#else
  if (name != word) return false;
#endif
  return name == tool;
}

// The documented command lines of `tool`: "qlmemo --check", also after
// variables ("QL_DRIVE_C=/x qlmemo --check"), with at least one option.
std::vector<std::vector<std::string>> Examples(const std::string& text,
                                               const std::string& tool) {
  std::vector<std::vector<std::string>> examples;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> args;
    bool at_tool = false;
    for (std::string word; words >> word;) {
      if (at_tool) {
        args.push_back(Flat(word));
      } else if (RunsTool(word, tool)) {
        at_tool = true;
      } else if (word.find('=') == std::string::npos) {
        break;
      }
    }
    if (at_tool && !args.empty() && (args[0].rfind("--", 0) == 0 || args[0] == "/?"))
      examples.push_back(args);
  }
  return examples;
}

// The option spellings of `tool`'s usage: "--help" of "  -h, --help  show ...".
std::vector<std::string> OptionsOfTheUsage(const std::string& usage) {
  std::vector<std::string> options;
  for (const std::string& line : Lines(usage)) {
    if (line.rfind("  -", 0) != 0) continue;
    std::string spelling = line.substr(2, line.find("  ", 2) - 2);
    options.push_back(spelling.substr(spelling.rfind(' ') + 1));
  }
  return options;
}

TEST(CommandLine, ThePagesNameEveryOptionAndTheirExamplesRun) {
  const std::string readme = ReadWholeFile(QL_README);
  for (const ToolCase& tool : kTools) {
    SCOPED_TRACE(tool.name);
#ifdef _WIN32
    const std::string pages[] = {readme};
#else
    const std::string pages[] = {
        readme, ReadWholeFile(std::string(QL_MANUAL_DIR "/") + tool.name + ".1")};
#endif
    const std::vector<std::string> options =
        OptionsOfTheUsage(RunOnBoard(tool.exe, {"--help"}).out);
    EXPECT_GE(options.size(), 4u);
    std::vector<std::vector<std::string>> examples;
    for (const std::string& page : pages) {
      for (const std::string& option : options)
        EXPECT_NE(Flat(page).find(option), std::string::npos) << option;
      for (const auto& e : Examples(page, tool.name)) examples.push_back(e);
    }
    EXPECT_FALSE(examples.empty());
    for (const std::vector<std::string>& args : examples) {
      SCOPED_TRACE(args[0]);
      ToolResult r = RunOnBoard(tool.exe, args);
      EXPECT_EQ(r.err.find("unknown argument"), std::string::npos) << r.err;
      EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    }
  }
}

#ifndef _WIN32
// Each manual page has the sections of a manual page in their usual order,
// each once, and lists each option of the usage once in its OPTIONS.
TEST(CommandLine, TheManualPagesFollowTheConventions) {
  const std::vector<std::string> order = {"NAME",    "SYNOPSIS",    "DESCRIPTION",
                                          "OPTIONS", "EXIT STATUS", "ENVIRONMENT",
                                          "FILES",   "EXAMPLES",    "SEE ALSO"};
  for (const ToolCase& tool : kTools) {
    SCOPED_TRACE(tool.name);
    const std::string page =
        ReadWholeFile(std::string(QL_MANUAL_DIR "/") + tool.name + ".1");
    std::vector<std::string> sections;
    std::map<std::string, int> listed;
    std::string section;
    std::vector<std::string> lines = Lines(page);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(".SH ", 0) == 0) {
        section = lines[i].substr(4);
        sections.push_back(section);
      }
      // ".TP" then the option's spellings: ".BR \-h ", " \-\-help".
      if (section == "OPTIONS" && lines[i] == ".TP" && i + 1 < lines.size()) {
        const std::string heading = Flat(lines[i + 1]);
        listed[heading.substr(heading.rfind(' ') + 1)]++;
      }
    }
    size_t at = 0;
    for (const std::string& name : sections) {
      while (at < order.size() && order[at] != name) ++at;
      EXPECT_LT(at, order.size()) << name << " is out of order or twice";
      ++at;
    }
    std::map<std::string, int> want;
    for (const std::string& option :
         OptionsOfTheUsage(RunOnBoard(tool.exe, {"--help"}).out))
      want[option] = 1;
    EXPECT_EQ(listed, want);
  }
}
#endif

}  // namespace
}  // namespace ql::testing
