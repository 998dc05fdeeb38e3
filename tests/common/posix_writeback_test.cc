// Where the writeback hint is given: not on a RAM disk, whose pages have no
// disk to go to, and on a disk as before.
#include "common/posix_writeback.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ql {
namespace {

bool OnTmpfs(const std::string& dir) {
  struct statfs fs;
  return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// Whether WritebackHelps says so of a new file in `dir`.
bool HelpsIn(const std::string& dir) {
  std::string name = dir + "/writeback.XXXXXX";
  int fd = ::mkstemp(name.data());
  EXPECT_GE(fd, 0) << name;
  bool helps = WritebackHelps(fd);
  ::close(fd);
  ::unlink(name.c_str());
  return helps;
}

TEST(WritebackTest, NoHintOnARamDisk) {
  if (!OnTmpfs("/dev/shm")) GTEST_SKIP() << "/dev/shm is no tmpfs here";
  EXPECT_FALSE(HelpsIn("/dev/shm"));
}

TEST(WritebackTest, HintOnADisk) {
  // The build tree, which lies on a disk wherever the project is built.
  std::string dir = ".";
  if (OnTmpfs(dir)) GTEST_SKIP() << "the build tree is on a tmpfs";
  EXPECT_TRUE(HelpsIn(dir));
}

}  // namespace
}  // namespace ql
