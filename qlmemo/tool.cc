#include "qlmemo/tool.h"

#include "qlmemo/upgrade.h"

namespace ql::memo {
namespace {

int Run(Env& env, ConsoleSink& out, ConsoleSink& err, const CommandLine& line) {
  return line.check ? CheckQlmemo(env, out, err, line.old_layout)
                    : RunQlmemo(env, out, err, line.old_layout);
}

}  // namespace

const Tool kQlmemo = {
    "qlmemo",
    "Moves the board's file descriptions from four-line to nine-line records.",
    Run,
};

}  // namespace ql::memo
