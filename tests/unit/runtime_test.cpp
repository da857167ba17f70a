#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>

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

}  // namespace
}  // namespace oskel
