// Work handed to the main thread from any thread, and the main loop's spin
// while a command's reply is due: one persistent source for both, instead of
// a new idle source per hand-back.
#include <glib.h>

#include <atomic>
#include <deque>
#include <thread>

#include "host/gtk/main_queue.hpp"
#include "lib/posted_list.hpp"

namespace oskel::host {

namespace {

// Posted from any thread; the main thread takes the whole list at once.
// Never destroyed: a worker may post until the process ends.
PostedList& posted = *new PostedList;
// Set by the main thread just before its loop may sleep in poll; a poster
// that sees it wakes the loop. Poster (push, then read this) and main thread
// (set this, then read `posted`) both use sequentially consistent order, so
// one of them always sees the other: no post waits for an unrelated wake.
std::atomic<bool> may_sleep{false};

// The rest is touched on the main thread only.
// Taken from `posted`, oldest first, run one at a time: a nested loop (a
// modal dialog run by one of them) goes on with the rest in order.
std::deque<std::function<void()>> pending;
// While a command's reply is due, and only for about one engine round trip
// after the call, the loop polls without sleeping: the worker's hand-back
// then finds the main thread running instead of paying for a sleeping
// thread's wake.
constexpr gint64 kSpinMicros = 1000;
unsigned replies_due = 0;
gint64 spin_until = 0;

std::thread::id main_thread;

bool has_work() { return !pending.empty() || !posted.empty(); }

void take_posted() {
  posted.take_all([](std::function<void()>&& fn) { pending.push_back(std::move(fn)); });
}

gboolean queue_prepare(GSource*, gint* timeout) {
  *timeout = -1;
  if (has_work()) return TRUE;
  if (replies_due > 0 && g_get_monotonic_time() < spin_until) {
    *timeout = 0;
    // Others' threads first when the machine is busy.
    g_thread_yield();
    return FALSE;
  }
  may_sleep.store(true);
  if (posted.empty()) return FALSE;
  may_sleep.store(false);
  return TRUE;
}

gboolean queue_check(GSource*) {
  may_sleep.store(false);
  return has_work();
}

gboolean queue_dispatch(GSource*, GSourceFunc, gpointer) {
  take_posted();
  while (!pending.empty()) {
    auto fn = std::move(pending.front());
    pending.pop_front();
    fn();
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs queue_funcs = {queue_prepare, queue_check, queue_dispatch, nullptr, nullptr, nullptr};

GSource* queue_source() {
  static GSource* source = [] {
    GSource* s = g_source_new(&queue_funcs, sizeof(GSource));
    g_source_set_name(s, "oskel-main-queue");
    g_source_set_priority(s, G_PRIORITY_DEFAULT);
    // A handed-back function may run a nested loop (a modal dialog); the
    // queue goes on being served there.
    g_source_set_can_recurse(s, TRUE);
    g_source_attach(s, nullptr);
    return s;
  }();
  return source;
}

}  // namespace

void init_main_queue() {
  main_thread = std::this_thread::get_id();
  queue_source();
}

void invoke_on_main(std::function<void()> fn) {
  // On the main thread it runs at once, as g_main_context_invoke does.
  if (std::this_thread::get_id() == main_thread) {
    fn();
    return;
  }
  queue_source();
  posted.push(std::move(fn));
  if (may_sleep.load()) g_main_context_wakeup(nullptr);
}

void expect_reply() {
  queue_source();
  ++replies_due;
  spin_until = g_get_monotonic_time() + kSpinMicros;
}

void reply_arrived() { --replies_due; }

}  // namespace oskel::host
