// Makes a tool's manual page from its template, filling in what the page
// shares with the tool's --help from the one option table
// (common/command_line.h): the synopsis and the OPTIONS section.
//
//   manual_page TOOL TEMPLATE OUTPUT VERSION
//
// In the template, a line "@SYNOPSIS@" or "@OPTIONS@" stands for that part,
// and "@PROJECT_VERSION@" for the version.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "common/command_line.h"

namespace {

// Plain text as roff: a backslash and a hyphen spelled out, each sentence on
// a line of its own, and no line that roff would take for a request.
std::string Roff(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = false;
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == ' ' && i > 0 && text[i - 1] == '.') {
      out += '\n';
      line_start = true;
    } else {
      out += c;
    }
  }
  return out;
}

// The help line as the start of a sentence.
std::string Sentence(std::string_view help) {
  std::string text(help);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
    text[0] = char(text[0] - 'a' + 'A');
  return text + ".";
}

// ".BR \-h , \-\-help" or ".B \-\-check".
std::string OptionLine(const ql::Option& option) {
  if (option.short_spelling.empty()) return ".B " + Roff(option.spelling);
  return ".BR " + Roff(option.short_spelling) + " \", \" " + Roff(option.spelling);
}

// One line of options that combine ("[--check] [--old-layout]"), then one
// of those that answer alone ("{-h|--help|--version}").
std::string Synopsis(std::string_view tool) {
  std::string combined = ".B " + std::string(tool) + "\n";
  std::string alone = ".B " + std::string(tool) + "\n.RB {";
  bool first_alone = true;
  for (const ql::Option& option : ql::kOptions) {
    if (!ql::TakenBy(option, tool)) continue;
    if (option.alone) {
      for (std::string_view spelling : {option.short_spelling, option.spelling}) {
        if (spelling.empty()) continue;
        alone += first_alone ? " " : " | ";
        alone += Roff(spelling);
        first_alone = false;
      }
    } else {
      combined += ".RB [ " + Roff(option.spelling) + " ]\n";
    }
  }
  return combined + ".br\n" + alone + " }\n";
}

std::string Options(std::string_view tool) {
  std::string text;
  for (const ql::Option& option : ql::kOptions) {
    if (!ql::TakenBy(option, tool)) continue;
    text += ".TP\n" + OptionLine(option) + "\n" + Roff(Sentence(option.help)) + "\n";
    if (!option.page.empty()) text += Roff(option.page) + "\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: manual_page TOOL TEMPLATE OUTPUT VERSION\n";
    return 2;
  }
  const std::string tool = argv[1], version = argv[4];
  std::ifstream in(argv[2]);
  if (!in) {
    std::cerr << "manual_page: cannot read " << argv[2] << "\n";
    return 1;
  }
  std::ostringstream page;
  for (std::string line; std::getline(in, line);) {
    if (line == "@SYNOPSIS@") {
      page << Synopsis(tool);
      continue;
    }
    if (line == "@OPTIONS@") {
      page << Options(tool);
      continue;
    }
    for (size_t at = line.find("@PROJECT_VERSION@"); at != std::string::npos;
         at = line.find("@PROJECT_VERSION@"))
      line.replace(at, std::string_view("@PROJECT_VERSION@").size(), version);
    page << line << "\n";
  }
  std::ofstream out(argv[3], std::ios::binary);
  out << page.str();
  out.close();
  if (!out) {
    std::cerr << "manual_page: cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
