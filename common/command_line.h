// The tools' command line. Run with no arguments, a tool upgrades the board
// in the current directory; the options below are the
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
  // Put the board back as it was before the upgrade (qlmemo/undo.h,
  // qluser/undo.h).
  bool undo = false;
  // qluser --undo: carry users with no old text back with random ones.
  bool random_texts = false;
  // qlmemo --undo: carry descriptions back cut to four lines.
  bool cut_lines = false;
};

struct Option {
  std::string_view spelling;        // "--help"
  std::string_view short_spelling;  // "-h", or empty
  bool CommandLine::*field;
  // Its line of the usage, short enough that the line stays within 79
  // columns.
  std::string_view help;
  std::string_view tool;  // the one tool that takes it in these words; empty for both
  // What its manual page says of it beyond the help line: plain text, for
  // the page's OPTIONS section, which the build makes from this table.
  std::string_view page = "";
  // Help and version answer by themselves, whatever else is given; the
  // other options combine.
  bool alone = false;
};

// Help and version come first: either one answers at once, without a look
// at the board, whatever else is given.
inline constexpr Option kOptions[] = {
    {"--help", "-h", &CommandLine::help, "show this help and exit", "", "", true},
    {"--version", "", &CommandLine::version, "show the version and exit", "",
     "The version line names the package; the copyright and the licence follow it.",
     true},
    {"--check", "", &CommandLine::check,
     "check the whole board, report every problem, change nothing", "",
     "It makes every check a run makes and reports, on standard output, each problem "
     "it finds rather than the first, the room the new file needs against what the "
     "disk has, whether the new file will keep the old one's owner and mode (and why "
     "not, where the run may not give it away), and what a run would do; it creates, "
     "renames and writes no file. It may run while the board is up; the board must "
     "still be taken down for the real run. Exit status 0 when a run would go "
     "through, 1 when it would not."},
    {"--old-layout", "", &CommandLine::old_layout,
     "upgrade descriptions that could pass for upgraded ones", "qlmemo",
     "Those are descriptions whose entries' pointers land on records that show too "
     "few signs of either layout to tell; qlmemo otherwise refuses them as possibly "
     "upgraded already, saying on standard error which way the evidence leans and "
     "why. Where it leans to nine-line records, the option is refused too. Give it "
     "only when the board was certainly never upgraded. With --check, it checks as "
     "such a run would."},
    {"--old-layout", "", &CommandLine::old_layout,
     "convert user records that could pass for converted ones", "qluser",
     "Those are records of a USERS.DAT that reads both as converted and as old, or "
     "holds nothing that tells; qluser otherwise refuses the file, saying so on "
     "standard error. A file whose records bear the mark of the conversion, and "
     "hold no old dates, is refused with it too. Give it only when the file is "
     "certainly in the old layout. With --check, it checks as such a run would."},
    {"--undo", "", &CommandLine::undo,
     "go back to the old layout, keeping what the new board changed", "qluser",
     "It puts USERS.DAT back in the old layout from USERS.OLD and the converted file, "
     "record by record: a record the new board left as converted comes back byte for "
     "byte; one it changed comes back as its old record with every field the "
     "conversion carries written back, and the bytes the conversion never reads kept; "
     "users it added become old records at the end. A user whose HashedText changed, "
     "or one the new board added, has no old text: the undo then refuses and lists "
     "them, unless --random-texts is given. A value its old field cannot hold, or a "
     "new file with fewer users, makes it refuse, listing the records. Where every "
     "record came back exactly no other file is left; otherwise the new file is kept "
     "as USERS.NEW until it is deleted. With --check, it reports how many users would "
     "come back exactly and how many carried back, and every user it would list or "
     "refuse, and changes nothing. An interrupted undo is finished by running qluser "
     "--undo again."},
    {"--random-texts", "", &CommandLine::random_texts,
     "with --undo: give users with no old text a random one", "qluser",
     "Each such user is carried back with a HashedText of 20 letters and digits from "
     "the system's random source, which nobody knows, and listed on standard error: "
     "reset their texts on the board."},
    {"--undo", "", &CommandLine::undo, "put the board back as it was before the upgrade",
     "qlmemo",
     "It points every entry whose description the new board left as the upgrade "
     "wrote it at its old record again, from extended.bak and the old pointers the "
     "upgrade keeps in extptr.bak, and puts extended.bak back as extended.dat; a "
     "board the new board never used comes back byte for byte, and extended.bak and "
     "extptr.bak are gone. A description the new board made or changed is carried "
     "back: its lines 1 to 4 become a new record after the old ones, and the "
     "upgraded file is kept as extended.new. One with text on lines 5 to 9 makes it "
     "refuse, listing each such entry and its lines, unless --cut-lines is given; so "
     "does a pointer that names no record of extended.dat; it then changes nothing. "
     "An interrupted undo is finished by running qlmemo --undo again; until then "
     "qlmemo refuses to upgrade. With --check, it reports what an undo would do and "
     "every entry it would refuse or cut, and changes nothing."},
    {"--cut-lines", "", &CommandLine::cut_lines,
     "with --undo: carry descriptions back cut to four lines", "qlmemo",
     "A description with text on lines 5 to 9 is then carried back with its lines 1 "
     "to 4 only, and each such entry is listed on standard error; the whole of it "
     "stays in extended.new."},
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

// Whether `tool` takes `option` in its words.
bool TakenBy(const Option& option, std::string_view tool);

// "-h, --help", with the host's further spellings of help after them.
std::string Spellings(const Option& option);

// The usage text and the version text, each line ending in a line feed; the
// host's line end of the operator's lines is put in when they are written.
std::string Usage(const Tool& tool);
std::string VersionText(const Tool& tool);

// Does what the command line asks for and returns the exit status: the help
// (0), the version (0), the usage on `err` for an argument the tool does not
// take (1), or the run, after the host's start of a run (common/start.h).
int RunCommandLine(const Tool& tool, const std::vector<std::string>& args, Env& env,
                   ConsoleSink& out, ConsoleSink& err);

// argv without the program's name.
std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace ql
