#pragma once
// Blocking file work for the library's commands, on the runtime's blocking
// pool.
#include <type_traits>

#include "lib/runtime.hpp"

namespace oskel::library {

/// Runs `fn` on the blocking pool and resumes on the caller's executor.
/// GCC 12 destroys a capturing lambda twice when it is a temporary inside a
/// co_await expression, so both lambdas here are named first; callers must
/// likewise pass a named lambda (std::move(fn)), never a temporary.
template <class F>
asio::awaitable<std::invoke_result_t<F>> blocking(Runtime& rt, F fn) {
  using R = std::invoke_result_t<F>;
  auto task = [fn = std::move(fn)]() mutable -> asio::awaitable<R> { co_return fn(); };
  co_return co_await asio::co_spawn(rt.blocking().get_executor(), std::move(task), asio::use_awaitable);
}

}  // namespace oskel::library
