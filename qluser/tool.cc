/*
 * Turns away options that do not go together, before any file is looked at, and hands the rest to
 * the conversion or the undo.
 */
#include "qluser/tool.h"

#include "qluser/run.h"
#include "qluser/undo.h"

namespace ql::user {
namespace {

int Run(Env& env, ConsoleSink& out, ConsoleSink& err, const CommandLine& line) {
  if (line.undo && line.old_layout) {
    err.Write(WithOperatorLineEnds(
                  "qluser: --old-layout is for a conversion, not for --undo; nothing was "
                  "changed\n"))
        .IgnoreError();
    return 1;
  }
  if (line.random_texts && !line.undo) {
    err.Write(WithOperatorLineEnds(
                  "qluser: --random-texts goes with --undo; nothing was changed\n"))
        .IgnoreError();
    return 1;
  }
  if (line.undo) {
    // The undo has an entry point for checking and one for running, while RunQluser looks at
    // line.check itself.
    return line.check ? CheckUndo(env, out, err, line.random_texts)
                      : RunUndo(env, out, err, line.random_texts);
  }
  return RunQluser(env, out, err, line);
}

}  // namespace

const Tool kQluser = {
    "qluser",
    "Converts USERS.DAT to 512-byte user records, keeping the old file as USERS.OLD.",
    Run,
};

}  // namespace ql::user
