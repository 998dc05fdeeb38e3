// The walk over the bases names each directory file to the Env before it
// opens it, while it reads the one before (Env::WillOpen): a host whose
// opens are slow makes the next open meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/env_wrapper.h"
#include "qlmemo/upgrade.h"
#include "tests/qlmemo/board.h"
#include "tests/support/mem_env.h"
#include "tests/support/string_sink.h"

namespace ql::memo {
namespace {

using namespace ::ql::memo::testing;
using namespace ::ql::testing;

// Every hint and every open of a directory file, in order.
class DirOpens final : public EnvWrapper {
 public:
  explicit DirOpens(Env& target) : EnvWrapper(target) {}
  void WillOpen(const std::string& name) override {
    if (name.ends_with(".DIR")) seen.push_back("ahead " + name);
    EnvWrapper::WillOpen(name);
  }
  Status Open(const std::string& name, std::unique_ptr<File>* file) override {
    if (name.ends_with(".DIR")) seen.push_back("open " + name);
    return EnvWrapper::Open(name, file);
  }
  std::vector<std::string> seen;
};

TEST(QlmemoWalk, NamesEachDirectoryFileWhileItReadsTheOneBefore) {
  MemEnv mem({
      {"fbases.dat", FileBase("ONE") + FileBase("TWO", "AREAS\\", file_base::kDirInPath) +
                         FileBase("THREE")},
      {"ONE.DIR", Entry(0)},
      {"AREAS/", ""},
      {"AREAS/TWO.DIR", Entry(-1)},
      {"THREE.DIR", Entry(1)},
      {"extended.dat", OldRecord({Line("one")}) + OldRecord({Line("three")})},
  });
  DirOpens env(mem);
  StringSink out, err;
  ASSERT_EQ(RunQlmemo(env, out, err), 0) << err.text();
  // The copy, the check before the commit and the commit's re-pointing.
  const std::vector<std::string> walk = {"open ONE.DIR", "ahead AREAS\\TWO.DIR",
                                         "open AREAS\\TWO.DIR", "ahead THREE.DIR",
                                         "open THREE.DIR"};
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), walk.begin(), walk.end());
  EXPECT_EQ(env.seen, expected);
}

}  // namespace
}  // namespace ql::memo
