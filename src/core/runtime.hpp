#pragma once
// The asynchronous runtime: an io_context served by a small worker pool for
// tasks, and a separate pool for blocking file work.
#include <asio.hpp>
#include <thread>
#include <type_traits>
#include <vector>

namespace oskel {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking() { return blocking_; }

  /// Stops the workers and joins them; idempotent.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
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
