#pragma once
// A one-shot reply: set once from any thread, awaited once. A reply that is
// dropped unset completes the wait with nothing.
#include <asio.hpp>
#include <memory>
#include <mutex>
#include <optional>

namespace oskel::supervisor {

template <class T>
class OneShot : public std::enable_shared_from_this<OneShot<T>> {
 public:
  explicit OneShot(asio::any_io_executor ex) : ex_(std::move(ex)) {}
  ~OneShot() { finish(std::nullopt); }

  void set(T value) { finish(std::optional<T>(std::move(value))); }

  /// The value if it has been set and not yet taken by a waiter.
  std::optional<T> try_get() {
    std::lock_guard lock(m_);
    return value_;
  }

  /// Not a coroutine: ownership is taken now, so the awaitable is
  /// self-contained.
  asio::awaitable<std::optional<T>> wait() {
    auto self = this->shared_from_this();
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
        [self](auto handler) {
          std::unique_lock lock(self->m_);
          if (self->done_) {
            auto v = std::move(self->value_);
            lock.unlock();
            auto ex = asio::get_associated_executor(handler, self->ex_);
            asio::post(ex, [h = std::move(handler), v = std::move(v)]() mutable { std::move(h)(std::move(v)); });
            return;
          }
          self->waiter_ = std::make_shared<Waiter<decltype(handler)>>(std::move(handler), self->ex_);
        },
        asio::use_awaitable);
  }

 private:
  struct WaiterBase {
    virtual ~WaiterBase() = default;
    virtual void complete(std::optional<T> v) = 0;
  };
  template <class H>
  struct Waiter : WaiterBase {
    H h;
    asio::any_io_executor fallback;
    Waiter(H handler, asio::any_io_executor ex) : h(std::move(handler)), fallback(std::move(ex)) {}
    void complete(std::optional<T> v) override {
      auto ex = asio::get_associated_executor(h, fallback);
      asio::post(ex, [h = std::move(h), v = std::move(v)]() mutable { std::move(h)(std::move(v)); });
    }
  };

  void finish(std::optional<T> v) {
    std::shared_ptr<WaiterBase> w;
    {
      std::lock_guard lock(m_);
      if (done_) return;
      done_ = true;
      w = std::move(waiter_);
      if (!w) value_ = std::move(v);
    }
    if (w) w->complete(std::move(v));
  }

  asio::any_io_executor ex_;
  std::mutex m_;
  bool done_ = false;
  std::optional<T> value_;
  std::shared_ptr<WaiterBase> waiter_;
};

}  // namespace oskel::supervisor
