// The tools' command line. Run with no arguments, a tool upgrades the board
// in the current directory, as it always has; the options below are the
// only other things it takes, and both tools share this one table of them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/env.h"

namespace ql {

// What the operator asked for: each option of kOptions sets one field.
struct CommandLine {
  bool help = false;
  bool version = false;
  bool check = false;
  // The operator vouches that the data is in the old layout, where the tool
  // could not tell it from upgraded data.
  bool old_layout = false;
  // qluser: put the old layout back (qluser/undo.h).
  bool undo = false;
  // qluser --undo: carry users with no old text back with random ones.
  bool random_texts = false;
};

struct Option {
  std::string_view spelling;        // "--help"
  std::string_view short_spelling;  // "-h", or empty
  bool CommandLine::*field;
  std::string_view help;  // its line of the usage
  std::string_view tool;  // the one tool that takes it; empty for both
};

// Help and version come first: either one answers at once, without a look
// at the board, whatever else is given.
inline constexpr Option kOptions[] = {
    {"--help", "-h", &CommandLine::help, "show this help and exit", ""},
    {"--version", "", &CommandLine::version, "show the version and exit", ""},
    {"--check", "", &CommandLine::check,
     "check the whole board, report every problem, change nothing", ""},
    {"--old-layout", "", &CommandLine::old_layout,
     "upgrade data that could not be told from upgraded data: only when it is certainly "
     "in the old layout",
     ""},
    {"--undo", "", &CommandLine::undo,
     "put USERS.DAT back in the old layout from USERS.OLD, keeping what the new board "
     "changed where the old layout holds it",
     "qluser"},
    {"--random-texts", "", &CommandLine::random_texts,
     "with --undo: give each user with no old HashedText a random one, listed to be "
     "reset",
     "qluser"},
};

// What a tool is, to its command line.
struct Tool {
  std::string_view name;     // "qlmemo"
  std::string_view purpose;  // one line: what a run does
  // The run itself, with the options given.
  int (*run)(Env& env, ConsoleSink& out, ConsoleSink& err, const CommandLine& line);
};

// The host's own further spellings of --help ("/?" on Windows), in
// posix_console.cc or windows_console.cc.
std::span<const std::string_view> HostHelpSpellings();

// Fills `line` from `args` (the arguments after the program's name). Returns
// false, with the offending argument in `*wrong`, on one that `tool` does not
// take.
bool ParseCommandLine(std::string_view tool, const std::vector<std::string>& args,
                      CommandLine* line, std::string* wrong);

// The usage text and the version line, each line ending in a line feed; the
// host's line end of the operator's lines is put in when they are written.
std::string Usage(const Tool& tool);
std::string VersionLine(const Tool& tool);

// Does what the command line asks for and returns the exit status: the help
// (0), the version (0), the usage on `err` for an argument the tool does not
// take (1), or the run, after the host's start of a run (common/start.h).
int RunCommandLine(const Tool& tool, const std::vector<std::string>& args, Env& env,
                   ConsoleSink& out, ConsoleSink& err);

// argv without the program's name.
std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace ql
