// Assertions on a Status that show its error number and detail when it is
// not ok, instead of a bare "false".
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "common/status.h"

namespace ql {

inline void PrintTo(const Status& s, std::ostream* os) {
  if (s.ok()) {
    *os << "ok";
  } else {
    *os << "error " << s.code() << ": " << s.detail();
  }
}

namespace testing {

inline ::testing::AssertionResult IsOk(const Status& s) {
  if (s.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "error " << s.code() << ": " << s.detail();
}

}  // namespace testing
}  // namespace ql

#define EXPECT_OK(expr) EXPECT_TRUE(::ql::testing::IsOk(expr))
#define ASSERT_OK(expr) ASSERT_TRUE(::ql::testing::IsOk(expr))
