#include "core/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "lib/process.hpp"

namespace oskel {

namespace {

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Between polls the spinning worker yields: on an idle machine it is back at
// once, on a busy one the threads with real work (ours and others') get the
// processor first.
void cpu_relax() { std::this_thread::yield(); }

}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads, std::chrono::microseconds spin)
    : guard_(asio::make_work_guard(io_)), blocking_(std::max(1u, blocking_threads)), spin_for_(spin) {
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  for (unsigned i = 0; i < workers; ++i)
    workers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "oskel-task");  // told apart in top and perf
      work();
    });
}

Runtime::~Runtime() { stop(); }

bool Runtime::recently_busy() const {
  return spin_for_.count() > 0 && now_ns() - last_work_ns_.load(std::memory_order_relaxed) <
                                      std::chrono::duration_cast<std::chrono::nanoseconds>(spin_for_).count();
}

void Runtime::work() {
  while (!io_.stopped()) {
    if (recently_busy() && !spinning_.exchange(true)) {
      spin();
      continue;
    }
    if (spinning_.load() && !released_.load()) {
      park();
      continue;
    }
    // Sleeps in asio until there is work.
    ++in_io_;
    size_t ran = io_.run_one();
    --in_io_;
    if (ran) last_work_ns_.store(now_ns(), std::memory_order_relaxed);
  }
}

// Polls (the reactor too, without blocking) until nothing has run for the
// spin time, then lets the parked workers back into the io_context. Each
// poll takes the io_context's lock, which a thread posting work needs too:
// nothing else here takes it (a stopped io_context polls nothing, so the
// loop ends with the spin time).
void Runtime::spin() {
  released_ = false;
  const int64_t window = std::chrono::duration_cast<std::chrono::nanoseconds>(spin_for_).count();
  // Workers asleep in the io_context stay there, and asio wakes one for
  // every post, only for it to find the work taken by the spinning one: each
  // gets a handler of its own to leave by, and then parks.
  if (unsigned asleep = in_io_.load()) {
    for (unsigned i = 0; i < asleep; ++i) asio::post(io_, [] {});
    const int64_t until = now_ns() + window / 4;
    while (in_io_.load() > 0 && now_ns() < until) cpu_relax();
  }
  taking_handed_over_ = true;
  while (true) {
    spinner_polling_ns_.store(now_ns(), std::memory_order_relaxed);
    size_t ran = run_handed_over() + io_.poll_one();
    spinner_polling_ns_.store(0, std::memory_order_relaxed);
    // No longer held: the released workers park again after their current
    // handler, instead of staying in the io_context where every post wakes one.
    if (released_.load(std::memory_order_relaxed)) released_ = false;
    int64_t t = now_ns();
    if (ran) {
      last_work_ns_.store(t, std::memory_order_relaxed);
      continue;
    }
    if (t - last_work_ns_.load(std::memory_order_relaxed) >= window) break;
    cpu_relax();
  }
  // What was handed over before the flag fell is taken here; after it, a
  // hand-over posts.
  taking_handed_over_ = false;
  if (run_handed_over()) last_work_ns_.store(now_ns(), std::memory_order_relaxed);
  {
    std::lock_guard lock(park_mutex_);
    spinning_ = false;
  }
  park_cv_.notify_all();
}

// Waits while a worker spins. One parked worker keeps watch: when the
// spinning one stays inside a single handler for longer than the spin time
// (a long computation, or a handler waiting for another), every parked
// worker rejoins the io_context, so work is never held up behind it.
void Runtime::park() {
  std::unique_lock lock(park_mutex_);
  ++parked_;
  struct Unpark {
    std::atomic<unsigned>& n;
    ~Unpark() { --n; }
  } unpark{parked_};
  auto done = [this] { return !spinning_ || released_ || io_.stopped(); };
  if (watching_.exchange(true)) {
    park_cv_.wait(lock, done);
    return;
  }
  const int64_t limit = std::chrono::duration_cast<std::chrono::nanoseconds>(spin_for_).count();
  while (!done()) {
    park_cv_.wait_for(lock, spin_for_);
    int64_t since = spinner_polling_ns_.load(std::memory_order_relaxed);
    if (since != 0 && now_ns() - since >= limit) {
      released_ = true;
      park_cv_.notify_all();
      // What was handed over to the held worker goes to the others.
      asio::post(io_, [this] { run_handed_over(); });
    }
  }
  watching_ = false;
}

void Runtime::hand_over(std::function<void()> fn) {
  handed_over_.push(std::move(fn));
  // Pushed, then the flags read (and the spinner clears its flag, then takes
  // the list): one of the two always sees the other.
  if (!taking_handed_over_.load() || released_.load()) asio::post(io_, [this] { run_handed_over(); });
}

size_t Runtime::run_handed_over() {
  // Sequentially consistent: after the spinner clears its flag, this read
  // must see a push whose pusher read the flag still set.
  if (handed_over_.empty()) return 0;
  return handed_over_.take_all([](std::function<void()>&& fn) { fn(); });
}

void Runtime::stop() {
  guard_.reset();
  io_.stop();
  {
    std::lock_guard lock(park_mutex_);
  }
  park_cv_.notify_all();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
  // Then every child still running, once no task can start another: none of
  // them outlives the runtime (a compile abandoned at quit, say).
  process::kill_all_children(io_, std::chrono::seconds(2));
  // Handed over after the workers stopped: never started, as posted work.
  handed_over_.drop();
  blocking_.stop();
  blocking_.join();
}

}  // namespace oskel
