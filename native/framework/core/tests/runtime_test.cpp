/*
 * Checks that a Runtime runs its tasks away from the calling thread, with all of them done once
 * join returns, and that copies of a CancelToken share one flag.
 */
#include "kavro/framework/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace kavro::framework {
namespace {

TEST(Runtime, RunsSpawnedTasksOnWorkerThreads) {
  std::atomic<int> done{0};
  std::mutex m;
  std::set<std::thread::id> ids;
  {
    Runtime rt(2);
    for (int i = 0; i < 100; ++i) {
      rt.spawn([&] {
        {
          std::lock_guard lock(m);
          ids.insert(std::this_thread::get_id());
        }
        done.fetch_add(1);
      });
    }
    // The tasks write to locals by reference, so the counts are final only after this.
    rt.join();
  }
  EXPECT_EQ(done.load(), 100);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

TEST(CancelToken, CopiesShareTheFlag) {
  CancelToken a;
  CancelToken b = a;
  EXPECT_FALSE(b.cancelled());
  a.cancel();
  EXPECT_TRUE(b.cancelled());
}

}  // namespace
}  // namespace kavro::framework
