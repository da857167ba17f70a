#pragma once
// The asynchronous runtime: an io_context served by a small worker pool for
// tasks, and a separate pool for blocking file work.
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "lib/posted_list.hpp"

namespace oskel {

class Runtime {
 public:
  /// How long one worker stays awake after the last handler ran: about one
  /// engine round trip, so that the next hop (a call from the main thread,
  /// the engine's reply on its socket) finds it running instead of paying
  /// for a sleeping thread's wake.
  static constexpr std::chrono::microseconds kDefaultSpin{1000};

  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 4,
                   std::chrono::microseconds spin = kDefaultSpin);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking() { return blocking_; }

  /// Runs `fn` on a worker; from a thread outside the pool (the main thread
  /// routing a page's call). While a worker spins, it takes `fn` from a list
  /// of its own: no lock that the spinning worker keeps taking, no wake.
  /// `fn` only starts work (a co_spawn): it must not block.
  void hand_over(std::function<void()> fn);

  /// Stops the workers and joins them; idempotent.
  void stop();

  /// Whether a worker is spinning now (after recent work), and how many
  /// wait for it to stop.
  bool spinning() const { return spinning_.load(); }
  unsigned parked() const { return parked_.load(); }
  std::chrono::microseconds spin_time() const { return spin_for_; }

 private:
  void work();
  void spin();
  void park();
  bool recently_busy() const;
  size_t run_handed_over();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::chrono::microseconds spin_for_;
  // At most one worker spins; while it does, the others wait here, outside
  // the io_context, so that asio neither wakes them for work the spinning
  // one takes nor lets one of them hold the reactor in a sleeping wait.
  std::atomic_bool spinning_ = false;
  // Parked workers rejoin the io_context: the spinning one has been inside
  // one handler for too long.
  std::atomic_bool released_ = false;
  std::atomic_bool watching_ = false;
  std::atomic<unsigned> parked_ = 0;
  std::atomic<unsigned> in_io_ = 0;  // workers inside the io_context's run_one
  std::atomic<int64_t> last_work_ns_ = 0;      // steady clock, the last handler run
  std::atomic<int64_t> spinner_polling_ns_ = 0;  // when its current poll began; 0 between polls
  // Handed over from outside the pool; taken whole.
  PostedList handed_over_;
  // Set while the spinning worker takes from that list between its polls.
  std::atomic_bool taking_handed_over_ = false;
  std::mutex park_mutex_;
  std::condition_variable park_cv_;
  std::vector<std::thread> workers_;
};

/// Runs `fn` on the blocking pool and resumes the caller on its own executor.
///
/// A lambda that owns anything is a named local passed with std::move (GCC
/// 12: lib/coroutines.hpp, rule 3). Not a coroutine itself, so it adds no
/// temporaries of its own.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(Runtime& rt, F fn) {
  using R = std::invoke_result_t<F>;
  return asio::co_spawn(
      rt.blocking().get_executor(),
      [task = std::move(fn)]() mutable -> asio::awaitable<R> { co_return task(); }, asio::use_awaitable);
}

}  // namespace oskel
