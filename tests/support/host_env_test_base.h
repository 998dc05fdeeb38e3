// Tests of the host's Env: each runs in a fresh, empty current directory of
// its own, as the tools run in the DATA directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "common/host_env.h"
#include "tests/support/tool_run.h"

namespace ql::testing {

class HostEnvTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(old_dir_); }

  TempDir dir_;
  std::filesystem::path old_dir_;
  Env& env_ = HostEnv();
};

}  // namespace ql::testing
