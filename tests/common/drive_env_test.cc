// What the host is given for a board name with a drive letter.
#include "common/drive_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/mem_env.h"

namespace ql {
namespace {

// Notes each name that reaches the host.
class Recorder final : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  Status Exists(const std::string& name, bool* exists) override {
    names.push_back(name);
    *exists = false;
    return Status();
  }
  Status KeepForRewrite(const std::string& name, std::unique_ptr<File>,
                        std::unique_ptr<FileHold>*) override {
    names.push_back(name);
    return Status();
  }
  std::vector<std::string> names;
};

// One rule for a drive-relative name ("D:FILES\"), whether the drive is
// mapped or not: it is found from the drive's root, as "D:\FILES\" is. A
// mapped name takes the separators of the folder it is mapped to.
TEST(DriveEnvTest, ADriveRelativeNameIsFoundFromTheDrivesRoot) {
  testing::MemEnv mem({});
  Recorder host(mem);
  DriveEnv env(host, [](const std::string& variable) -> std::optional<std::string> {
    if (variable == "QL_DRIVE_C") return "/dos/c";
    if (variable == "QL_DRIVE_E") return "E:\\OLD";
    return std::nullopt;
  });
  struct Case {
    const char* board_name;
    const char* host_name;
  } cases[] = {
      // In the mapped folder's own separators, never mixed with the board's.
      {"C:FILES\\GENERAL.DIR", "/dos/c/FILES/GENERAL.DIR"},
      {"c:\\FILES\\GENERAL.DIR", "/dos/c/FILES/GENERAL.DIR"},
      {"e:FILES/GAMES/GAMES.DIR", "E:\\OLD\\FILES\\GAMES\\GAMES.DIR"},
      {"D:FILES\\GAMES\\GAMES.DIR", "D:\\FILES\\GAMES\\GAMES.DIR"},
      {"d:\\FILES\\GAMES.DIR", "d:\\FILES\\GAMES.DIR"},
      {"D:GAMES.DIR", "D:\\GAMES.DIR"},
      {"FILES\\GAMES.DIR", "FILES\\GAMES.DIR"},
  };
  for (const Case& c : cases) {
    host.names.clear();
    bool exists = true;
    ASSERT_TRUE(env.Exists(c.board_name, &exists).ok()) << c.board_name;
    ASSERT_EQ(host.names.size(), 1u);
    EXPECT_EQ(host.names[0], c.host_name) << c.board_name;
  }
}

// The host finds a file held for rewriting by the name it opened it by,
// for the next open of that name.
TEST(DriveEnvTest, AFileIsHeldForRewritingByTheNameTheHostOpenedItBy) {
  testing::MemEnv mem({});
  Recorder host(mem);
  DriveEnv env(host, [](const std::string& variable) -> std::optional<std::string> {
    if (variable == "QL_DRIVE_C") return "/dos/c";
    return std::nullopt;
  });
  std::unique_ptr<FileHold> hold;
  ASSERT_TRUE(env.KeepForRewrite("C:FILES\\GENERAL.DIR", nullptr, &hold).ok());
  EXPECT_EQ(host.names, std::vector<std::string>{"/dos/c/FILES/GENERAL.DIR"});
}

}  // namespace
}  // namespace ql
