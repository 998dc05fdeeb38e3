#include "qluser/tool.h"

#include "qluser/run.h"

namespace ql::user {
namespace {

int Run(Env& env, ConsoleSink& out, ConsoleSink& err, const CommandLine& line) {
  return line.check ? CheckQluser(env, out, err, line.old_layout)
                    : RunQluser(env, out, err, line.old_layout);
}

}  // namespace

const Tool kQluser = {
    "qluser",
    "Converts USERS.DAT to 512-byte user records, keeping the old file as USERS.OLD.",
    Run,
};

}  // namespace ql::user
