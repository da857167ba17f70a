#include "core/runtime.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <future>
#include <memory>
#include <random>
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

// Work handed over from outside the pool runs once each, on a worker, whether
// a worker spins then or the pool sleeps. Each piece is waited for before the
// next, after a gap around the spin time, so that many meet a spin just
// ending: one that neither the ending spin nor a post takes is never run.
TEST(Runtime, HandedOverWorkRunsOnceEachWhetherAWorkerSpinsOrThePoolSleeps) {
  constexpr auto kSpin = 200us;
  Runtime rt(4, 1, kSpin);
  const auto caller = std::this_thread::get_id();
  std::mt19937 random(7);
  std::uniform_int_distribution<int> jitter(-40, 40);
  for (int i = 0; i < 3000; ++i) {
    auto ran = std::make_shared<std::promise<bool>>();
    auto f = ran->get_future();
    rt.hand_over([ran, caller] { ran->set_value(std::this_thread::get_id() != caller); });
    ASSERT_EQ(f.wait_for(2s), std::future_status::ready) << "handed-over work " << i << " was never run";
    ASSERT_TRUE(f.get()) << "work " << i << " ran on the caller's thread";
    auto gap = kSpin + std::chrono::microseconds(jitter(random)) - 60us;  // sleeping overshoots by about that
    std::this_thread::sleep_for(std::max(gap, std::chrono::microseconds(0)));
  }
}

// Work handed over while the spinning worker is held inside one handler is
// run by another worker, whether it came before or after the others were
// let back in: here the held handler waits for it.
TEST(Runtime, HandedOverWorkIsNotHeldBehindTheSpinningWorker) {
  for (auto delay : {0ms, 20ms}) {
    Runtime rt(2, 1, 2ms);
    until_parked(rt, 2);
    auto handed = std::make_shared<std::promise<void>>();
    auto handed_ran = handed->get_future().share();
    auto held = std::make_shared<std::promise<void>>();
    auto held_began = held->get_future();
    auto saw = std::make_shared<std::promise<bool>>();
    auto result = saw->get_future();
    asio::post(rt.executor(), [handed_ran, held, saw] {
      held->set_value();
      saw->set_value(handed_ran.wait_for(5s) == std::future_status::ready);
    });
    ASSERT_EQ(held_began.wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(delay);
    rt.hand_over([handed] { handed->set_value(); });
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(result.get()) << "handed over " << delay.count() << " ms in: it waited behind the held handler";
  }
}

// When a worker starts spinning, the others asleep inside the io_context
// leave it and park, without any more work posted: left there, asio would
// wake one of them for every post, only for it to find the work taken.
TEST(Runtime, WorkersAsleepInTheIoContextParkWhenOneStartsSpinning) {
  Runtime rt(4, 1, 1s);
  std::this_thread::sleep_for(50ms);  // every worker asleep in the io_context
  ASSERT_TRUE(run_on(rt));
  auto until = std::chrono::steady_clock::now() + 500ms;
  while (rt.parked() != 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(rt.spinning());
  EXPECT_EQ(rt.parked(), 3u);
}

// Workers let back in while the spinning one was held park again once it is
// back, while it goes on spinning.
TEST(Runtime, ReleasedWorkersParkAgainOnceTheSpinningOneIsBack) {
  Runtime rt(2, 1, 50ms);
  until_parked(rt, 2);
  ASSERT_TRUE(run_on(rt, [] { std::this_thread::sleep_for(150ms); }));
  auto until = std::chrono::steady_clock::now() + 5s;
  while (rt.parked() != 1 && std::chrono::steady_clock::now() < until) {
    asio::post(rt.executor(), [] {});  // keeps the spinning worker spinning
    std::this_thread::sleep_for(200us);
  }
  EXPECT_EQ(rt.parked(), 1u);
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
