#pragma once
// VERSION_LOCK: the one process-wide lock that makes version-history writes
// (saves and restores, of every manuscript) run one at a time.
#include <asio.hpp>
#include <deque>
#include <memory>
#include <mutex>

namespace oskel::versions {

/// An asynchronous first-come-first-served lock. Waiting suspends the
/// coroutine; no thread ever blocks on it. Release hands the lock straight to
/// the oldest waiter, so later arrivals can never overtake it.
class AsyncLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->release();
    }

   private:
    friend class AsyncLock;
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    AsyncLock* lock_;
  };

  /// Completes once the lock is ours; the guard releases it.
  asio::awaitable<Guard> acquire();

  /// How many callers are waiting (for tests and diagnostics).
  size_t waiting() const;
  bool held() const;

 private:
  struct Waiter;
  void release();

  mutable std::mutex mutex_;  // guards held_ and queue_; never held across a wait
  bool held_ = false;
  std::deque<std::weak_ptr<Waiter>> queue_;
};

/// Created on first use of the program and never destroyed.
extern AsyncLock& VERSION_LOCK;

}  // namespace oskel::versions
