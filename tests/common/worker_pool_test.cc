// Jobs shared out among the pool's threads: every part done once, and done
// by the time Run (or RunBeside) returns, job after job.
#include "common/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ql {
namespace {

TEST(WorkerPool, EveryPartOnceBeforeRunReturns) {
  for (unsigned most : {1u, 2u, 8u}) {
    SCOPED_TRACE(most);
    WorkerPool pool(most);
    EXPECT_GE(pool.threads(), 1u);
    EXPECT_LE(pool.threads(), most);
    // Jobs of every size in turn, so that a helper still leaving one job
    // meets the next.
    for (size_t parts : {0u, 1u, 2u, 7u, 64u, 1000u, 3u, 0u, 500u}) {
      SCOPED_TRACE(parts);
      std::vector<std::atomic<int>> calls(parts);
      pool.Run(parts, [&](size_t part) { calls[part]++; });
      for (size_t part = 0; part < parts; ++part)
        ASSERT_EQ(calls[part].load(), 1) << part;
      // And beside work of the caller's own, done on its thread.
      std::vector<std::atomic<int>> beside(parts);
      std::thread::id own_thread;
      pool.RunBeside([&] { own_thread = std::this_thread::get_id(); }, parts,
                     [&](size_t part) { beside[part]++; });
      EXPECT_EQ(own_thread, std::this_thread::get_id());
      for (size_t part = 0; part < parts; ++part)
        ASSERT_EQ(beside[part].load(), 1) << part;
    }
  }
}

}  // namespace
}  // namespace ql
