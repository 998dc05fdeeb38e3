/*
 * Parses a tool's arguments against kOptions and acts on them. RunCommandLine takes the whole line
 * first, then answers help or version, and only then starts the process and hands the options to
 * the tool's run. Parsing and the usage text both filter the table through TakenBy, so a tool's
 * help lists the options it accepts.
 */
#include "common/command_line.h"

#include <algorithm>

#include "common/start.h"
#include "ql_version.h"

namespace ql {

bool TakenBy(const Option& option, std::string_view tool) {
  return option.tool.empty() || option.tool == tool;
}

std::string Spellings(const Option& option) {
  std::string text;
  if (!option.short_spelling.empty()) {
    text += option.short_spelling;
    text += ", ";
  }
  text += option.spelling;
  // The row is known by the field it sets, not by its spelling; Find uses the same test, so the
  // spellings shown are those accepted.
  if (option.field == &CommandLine::help) {
    for (std::string_view extra : HostHelpSpellings()) {
      text += ", ";
      text += extra;
    }
  }
  return text;
}

namespace {

const Option* Find(std::string_view tool, std::string_view arg) {
  for (const Option& option : kOptions) {
    // "--undo" has a row for each tool; passing over the other tool's row finds the one with this
    // tool's words, and makes "--random-texts" unknown to qlmemo.
    if (!TakenBy(option, tool)) continue;
    if (arg == option.spelling ||
        (!option.short_spelling.empty() && arg == option.short_spelling))
      return &option;
    if (option.field == &CommandLine::help) {
      std::span<const std::string_view> extra = HostHelpSpellings();
      if (std::find(extra.begin(), extra.end(), arg) != extra.end()) return &option;
    }
  }
  return nullptr;
}

}  // namespace

bool ParseCommandLine(std::string_view tool, const std::vector<std::string>& args,
                      CommandLine* line, std::string* wrong) {
  for (const std::string& arg : args) {
    const Option* option = Find(tool, arg);
    if (option == nullptr) {
      *wrong = arg;
      return false;
    }
    // Repeating an option changes nothing. Fields set before an unknown argument stay set, so the
    // line is of use only when the result is true.
    line->*(option->field) = true;
  }
  return true;
}

std::string Usage(const Tool& tool) {
  std::string text = "Usage: ";
  text += tool.name;
  text += " [OPTION]...\n";
  text += tool.purpose;
  text +=
      "\nRun it with no option in the board's DATA directory, with the board taken "
      "down.\n\n";
  std::vector<std::string> spellings;
  size_t width = 0;
  for (const Option& option : kOptions) {
    // A row of the other tool leaves an empty string, which keeps spellings[i] in step with
    // kOptions[i] below.
    spellings.push_back(TakenBy(option, tool.name) ? Spellings(option) : "");
    width = std::max(width, spellings.back().size());
  }
  for (size_t i = 0; i < spellings.size(); ++i) {
    if (spellings[i].empty()) continue;
    // With a width of 14, "--undo" (6) is followed by 14 - 6 + 2 = 10 spaces, so the help texts
    // line up.
    text += "  " + spellings[i] + std::string(width - spellings[i].size() + 2, ' ');
    text += kOptions[i].help;
    text += "\n";
  }
  return text;
}

// In the form of the GNU tools: the program, its package and version, then
// the copyright and the licence (packaging/copyright, through ql_version.h).
std::string VersionText(const Tool& tool) {
  std::string text(tool.name);
  text += " (" QL_PACKAGE ") " QL_VERSION "\n";
  text += QL_COPYRIGHT "\n" QL_LICENCE "\n";
  return text;
}

int RunCommandLine(const Tool& tool, const std::vector<std::string>& args, Env& env,
                   ConsoleSink& out, ConsoleSink& err) {
  CommandLine line;
  std::string wrong;
  if (!ParseCommandLine(tool.name, args, &line, &wrong)) {
    std::string text(tool.name);
    text += ": unknown argument \"" + wrong + "\"; nothing was changed\n";
    // As with every line on standard error: one that cannot be written is
    // lost, and the exit status still tells.
    err.Write(WithOperatorLineEnds(text + Usage(tool))).IgnoreError();
    return 1;
  }
  // Help goes before version: given both, only the usage is printed.
  if (line.help) return out.Write(WithOperatorLineEnds(Usage(tool))).ok() ? 0 : 1;
  if (line.version)
    return out.Write(WithOperatorLineEnds(VersionText(tool))).ok() ? 0 : 1;
  // Only a run, or a check, readies the process to work on the board.
  if (!StartProcess(std::string(tool.name).c_str())) return 1;
  return tool.run(env, out, err, line);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  // Starts past the program's name; with nothing after it the list is empty and every option stays
  // false.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace ql
