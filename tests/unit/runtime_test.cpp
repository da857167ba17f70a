#include "core/runtime.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <future>
#include <memory>
#include <thread>

namespace oskel {
namespace {

// Closures that own heap memory cross into the blocking pool and back intact.
TEST(Runtime, RunBlockingKeepsOwnedCapturesAlive) {
  auto counter = std::make_shared<int>(0);
  std::string result;
  {
    Runtime rt(2, 2);
    std::promise<std::string> done;
    asio::co_spawn(
        rt.executor(),
        [&rt, counter]() -> asio::awaitable<std::string> {
          std::string total;
          for (int i = 0; i < 50; ++i) {
            std::filesystem::path p = "/a/long/path/that/does/not/fit/in/a/small/string/buffer/" + std::to_string(i);
            // Named, not a temporary of the co_await expression (see
            // run_blocking).
            auto work = [p, counter] {
              ++*counter;
              return p.filename().string();
            };
            total += co_await run_blocking(rt, std::move(work));
          }
          co_return total;
        },
        [&](std::exception_ptr, std::string s) { done.set_value(std::move(s)); });
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    result = f.get();
  }
  // The coroutine frame may outlive the completion handler on a worker, so
  // count owners only once the runtime has joined its threads.
  EXPECT_EQ(result.size(), 90u);
  EXPECT_EQ(*counter, 50);
  EXPECT_EQ(counter.use_count(), 1) << "a capture was leaked or released twice";
}


using namespace std::chrono_literals;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool run_on(Runtime& rt, std::function<void()> fn = [] {}) {
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  asio::post(rt.executor(), [fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  return f.wait_for(10s) == std::future_status::ready;
}

// Keeps the pool busy with small posts until every other worker waits for
// the spinning one.
void until_parked(Runtime& rt, unsigned workers) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (rt.parked() != workers - 1 && std::chrono::steady_clock::now() < until) {
    asio::post(rt.executor(), [] {});
    std::this_thread::sleep_for(50us);
  }
  ASSERT_EQ(rt.parked(), workers - 1);
}

// After work a worker spins for the spin time only; then the pool sleeps
// (no processor time while idle), and work posted then still runs.
TEST(Runtime, SpinEndsAndAnIdlePoolSleepsYetRunsWhatIsPosted) {
  Runtime rt(4, 1, 2ms);
  until_parked(rt, 4);
  EXPECT_TRUE(rt.spinning());
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(rt.spinning());
  EXPECT_EQ(rt.parked(), 0u);
  double before = cpu_seconds();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(cpu_seconds() - before, 0.03) << "the pool burns processor time while idle";
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(20ms);  // every worker asleep again
    EXPECT_TRUE(run_on(rt)) << "a post to a sleeping pool never ran";
  }
}

// A handler held up on the spinning worker does not hold up the others'
// work: here it waits for a handler posted after it, which must run on a
// worker that was parked.
TEST(Runtime, ParkedWorkersTakeOverWhileTheSpinningOneIsHeld) {
  for (unsigned workers : {2u, 4u}) {
    Runtime rt(workers, 1, 2ms);
    until_parked(rt, workers);
    auto second = std::make_shared<std::promise<void>>();
    auto second_ran = second->get_future().share();
    auto first_saw = std::make_shared<std::promise<bool>>();
    auto result = first_saw->get_future();
    asio::post(rt.executor(),
               [second_ran, first_saw] { first_saw->set_value(second_ran.wait_for(5s) == std::future_status::ready); });
    asio::post(rt.executor(), [second] { second->set_value(); });
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(result.get()) << workers << " workers: the second handler waited behind the first";
  }
}

// Without a spin time the pool never spins or parks.
TEST(Runtime, NoSpinTimeMeansNoSpinning) {
  Runtime rt(2, 1, 0us);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(run_on(rt));
  EXPECT_FALSE(rt.spinning());
  EXPECT_EQ(rt.parked(), 0u);
}

}  // namespace
}  // namespace oskel
