// Standard output that cannot be written (a full disk behind a redirection,
// a closed pipe) is a failure of its own, never a silent success.
#include "common/console.h"

#include <gtest/gtest.h>

#include "common/dos_error.h"
#include "qluser/run.h"
#include "tests/qluser/user_files.h"
#include "tests/support/failing_sink.h"
#include "tests/support/mem_env.h"
#include "tests/support/string_sink.h"

namespace ql::user::testing {
namespace {

using namespace ::ql::testing;

TEST(QluserConsole, AFailingWriteIsReported) {
  StringSink operator_lines;
  const std::string old_file = OldUsersFile(2, 0);
  const Tree converted = ConvertedBoard(old_file);
  struct Case {
    const char* what;
    Tree before;
    int exit_status;
    Tree after;
  };
  const Case cases[] = {
      {"a conversion, which prints nothing", {{"USERS.DAT", old_file}}, 0, converted},
      {"the refusal", {}, dos::kDiskWriteError, {}},
      {"the line after finishing an earlier run's conversion",
       {{"USERS.OLD", old_file}, {"QLUSER.TMP", ""}},
       dos::kDiskWriteError,
       converted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemEnv env(c.before);
    FailingSink out;
    EXPECT_EQ(RunQluser(env, out, operator_lines), c.exit_status);
    EXPECT_EQ(TreeDiff(c.after, WithoutMarkTimes(env.Current())), "");
  }
}

// An operator at a terminal hears what a conversion did, since qluser
// prints nothing on standard output; a log file or a pipe hears nothing.
TEST(QluserConsole, ATerminalHearsWhatWasDone) {
  class TerminalSink final : public ConsoleSink {
   public:
    Status Write(std::string_view text) override { return sink_.Write(text); }
    bool IsTerminal() const override { return true; }
    const std::string& text() const { return sink_.text(); }

   private:
    StringSink sink_;
  };
  const std::string old_file = OldUsersFile(2, 7);
  {
    MemEnv env({{"USERS.DAT", old_file}});
    StringSink out;
    TerminalSink err;
    EXPECT_EQ(RunQluser(env, out, err), 0);
    EXPECT_EQ(out.text(), "");
    // Ended as the host ends a line of standard error.
    EXPECT_EQ(err.text(),
              "qluser: converted 2 users to the new layout; the old file is kept as "
              "USERS.OLD" +
                  std::string(ErrorLineEnd()));
  }
  {
    MemEnv env({{"USERS.DAT", old_file}});
    StringSink out, err;
    EXPECT_EQ(RunQluser(env, out, err), 0);
    EXPECT_EQ(err.text(), "");
  }
}

}  // namespace
}  // namespace ql::user::testing
