// The GTK host's hand-back to the main thread, on a real GLib main context.
#include "host/gtk/main_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace oskel::host {
namespace {

class MainQueue : public ::testing::Test {
 protected:
  void SetUp() override { init_main_queue(); }

  /// Iterates the loop, sleeping when it has nothing to do, until `done`;
  /// false when a 10-second guard fired first (a post was never run).
  template <class Done>
  bool iterate_until(Done done) {
    bool fired = false;
    guint guard = g_timeout_add(10000, [](gpointer p) -> gboolean {
      *static_cast<bool*>(p) = true;
      return G_SOURCE_REMOVE;
    }, &fired);
    while (!done() && !fired) g_main_context_iteration(nullptr, TRUE);
    if (!fired) g_source_remove(guard);
    return !fired;
  }

  /// The poll timeout the loop's next iteration would use (-1: it may sleep).
  static int next_timeout() {
    GMainContext* ctx = g_main_context_default();
    g_main_context_acquire(ctx);
    gint priority = 0, timeout = 0;
    g_main_context_prepare(ctx, &priority);
    GPollFD fds[32];
    gint n = g_main_context_query(ctx, priority, &timeout, fds, 32);
    g_main_context_check(ctx, priority, fds, n);
    g_main_context_release(ctx);
    return timeout;
  }
};

TEST_F(MainQueue, PostsFromOtherThreadsRunOnTheLoopThreadOnceEachInTheOrderPosted) {
  constexpr int kThreads = 4, kPosts = 2000;
  const auto loop_thread = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);
  int total = 0, elsewhere = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i)
        invoke_on_main([&, t, i] {
          if (std::this_thread::get_id() != loop_thread) ++elsewhere;
          seen[t].push_back(i);
          ++total;
        });
    });
  EXPECT_TRUE(iterate_until([&] { return total == kThreads * kPosts; }));
  for (auto& p : posters) p.join();
  EXPECT_EQ(elsewhere, 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t(kPosts)) << "thread " << t;
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST_F(MainQueue, APostWakesALoopAsleepInPoll) {
  for (int round = 0; round < 20; ++round) {
    bool ran = false;
    std::thread poster([&] {
      // Long enough for the loop to be asleep in most rounds, short in others.
      std::this_thread::sleep_for(std::chrono::microseconds(round % 2 ? 20000 : 50));
      invoke_on_main([&] { ran = true; });
    });
    bool woke = iterate_until([&] { return ran; });
    poster.join();
    ASSERT_TRUE(woke) << "round " << round;
  }
}

TEST_F(MainQueue, OnTheLoopThreadItRunsAtOnce) {
  bool ran = false;
  invoke_on_main([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(MainQueue, ANestedLoopRunByAPostGoesOnServingTheRestInOrder) {
  std::vector<std::string> order;
  GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
  // Should the later posts never run in it, the dialog "closes" after a while.
  guint guard = g_timeout_add(10000, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, nested);
  std::thread poster([&] {
    invoke_on_main([&] {
      order.push_back("dialog opens");
      // A modal dialog's loop: the later posts must run in it.
      g_main_loop_run(nested);
      order.push_back("dialog closed");
    });
    invoke_on_main([&] { order.push_back("second"); });
    invoke_on_main([&] {
      order.push_back("third");
      g_main_loop_quit(nested);
    });
  });
  poster.join();
  EXPECT_TRUE(iterate_until([&] { return order.size() == 4; }));
  g_main_loop_unref(nested);
  if (order.size() == 4 && order[3] == "dialog closed") g_source_remove(guard);
  EXPECT_EQ(order, (std::vector<std::string>{"dialog opens", "second", "third", "dialog closed"}));
}

TEST_F(MainQueue, TheLoopPollsWithoutSleepingOnlyWhileAReplyIsDue) {
  EXPECT_EQ(next_timeout(), -1);
  expect_reply();
  EXPECT_EQ(next_timeout(), 0);
  reply_arrived();
  EXPECT_EQ(next_timeout(), -1);
  // A reply that takes long stops the spinning after a short while.
  expect_reply();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(next_timeout(), -1);
  reply_arrived();
}

}  // namespace
}  // namespace oskel::host
