#include "versions/version_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace oskel::versions {
namespace {

// One thread serves every task: if a waiter blocked its thread, the holder
// could never run again and this would hang instead of finishing.
TEST(VersionLock, AdmitsWaitersOneAtATimeInArrivalOrderOnOneThread) {
  asio::io_context io;
  AsyncLock lock;
  std::vector<std::string> trace;
  int inside = 0;
  auto task = [&](int id) -> asio::awaitable<void> {
    auto guard = co_await lock.acquire();
    EXPECT_EQ(++inside, 1);
    trace.push_back("in " + std::to_string(id));
    asio::steady_timer t(io, std::chrono::milliseconds(2));
    co_await t.async_wait(asio::use_awaitable);  // yield while holding it
    trace.push_back("out " + std::to_string(id));
    --inside;
  };
  for (int id = 0; id < 5; ++id) asio::co_spawn(io, task(id), asio::detached);
  io.run();
  std::vector<std::string> expected;
  for (int id = 0; id < 5; ++id) {
    expected.push_back("in " + std::to_string(id));
    expected.push_back("out " + std::to_string(id));
  }
  EXPECT_EQ(trace, expected);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.waiting(), 0u);
}

// Each holder suspends twice while inside (a post to the pool and a timer), so the other
// threads run meanwhile: a lock that let a second task in would be caught inside with it.
TEST(VersionLock, KeepsOthersOutWhileTheHolderIsSuspendedOnAnotherThread) {
  asio::thread_pool pool(4);
  AsyncLock lock;
  std::atomic<int> inside{0}, max_inside{0}, done{0};
  for (int i = 0; i < 64; ++i)
    asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          auto guard = co_await lock.acquire();
          int now = ++inside;
          int seen = max_inside.load();
          while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
          }
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::microseconds(200));
          co_await t.async_wait(asio::use_awaitable);
          --inside;
          ++done;
        },
        asio::detached);
  pool.join();
  EXPECT_EQ(done, 64);
  EXPECT_EQ(max_inside, 1);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.waiting(), 0u);
}

}  // namespace
}  // namespace oskel::versions
