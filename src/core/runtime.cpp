#include "core/runtime.hpp"

#include <pthread.h>

#include <algorithm>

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
    if (io_.run_one()) last_work_ns_.store(now_ns(), std::memory_order_relaxed);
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
  while (true) {
    spinner_polling_ns_.store(now_ns(), std::memory_order_relaxed);
    size_t ran = io_.poll_one();
    spinner_polling_ns_.store(0, std::memory_order_relaxed);
    int64_t t = now_ns();
    if (ran) {
      last_work_ns_.store(t, std::memory_order_relaxed);
      continue;
    }
    if (t - last_work_ns_.load(std::memory_order_relaxed) >= window) break;
    cpu_relax();
  }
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
    }
  }
  watching_ = false;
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
  blocking_.stop();
  blocking_.join();
}

}  // namespace oskel
