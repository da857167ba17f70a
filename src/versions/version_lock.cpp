#include "versions/version_lock.hpp"

#include <asio/experimental/concurrent_channel.hpp>

namespace oskel::versions {

// Each waiter gets a one-slot channel that `release` fills: the send is
// buffered, so it cannot be lost even if the waiter has not started its
// receive yet, and the waiter resumes on its own executor.
struct AsyncLock::Waiter {
  explicit Waiter(asio::any_io_executor ex) : channel(std::move(ex), 1) {}
  asio::experimental::concurrent_channel<void(asio::error_code, int)> channel;
};

asio::awaitable<AsyncLock::Guard> AsyncLock::acquire() {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    if (!held_) {
      held_ = true;
      co_return Guard(this);
    }
    queue_.push_back(waiter);
  }
  co_await waiter->channel.async_receive(asio::use_awaitable);
  co_return Guard(this);
}

void AsyncLock::release() {
  std::lock_guard lock(mutex_);
  while (!queue_.empty()) {
    auto next = queue_.front().lock();
    queue_.pop_front();
    // A waiter whose task is gone cannot take the lock; pass it on.
    if (next && next->channel.try_send(asio::error_code{}, 0)) return;
  }
  held_ = false;
}

size_t AsyncLock::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool AsyncLock::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

AsyncLock& VERSION_LOCK = *new AsyncLock();

}  // namespace oskel::versions
