#pragma once
// Awaiting the host's native dialogs from a command's task. The dialog runs
// on the main thread; its answer resumes the task on the task's executor.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "app/runtime.hpp"

namespace oskel::library {

namespace detail {
// `show(host, options, done)` opens the dialog; `done` may run on any thread.
// The options travel as an initiation argument, not a capture: GCC 12
// mis-moves strings captured from coroutine parameters.
template <class Answer, class Options, class Show>
auto ask(host::Host& host, Options options, Show show) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(Answer)>(
      [&host, show](auto handler, Options opts) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto o = std::make_shared<Options>(std::move(opts));
        host.post_main([&host, show, h, o] {
          show(host, std::move(*o), [h](Answer answer) {
            auto ex = asio::get_associated_executor(*h);
            asio::post(ex, [h, answer = std::move(answer)]() mutable { (*h)(std::move(answer)); });
          });
        });
      },
      asio::use_awaitable, std::move(options));
}
}  // namespace detail

/// The chosen paths, or nothing when cancelled.
inline asio::awaitable<std::optional<std::vector<std::string>>> ask_open(host::Host& host, host::OpenDialog options) {
  using Paths = std::optional<std::vector<std::string>>;
  return detail::ask<Paths>(host, std::move(options), [](host::Host& h, host::OpenDialog o, host::PathsCallback done) {
    h.open_dialog(std::move(o), std::move(done));
  });
}

/// The chosen path, or nothing when cancelled.
inline asio::awaitable<std::optional<std::string>> ask_save(host::Host& host, host::SaveDialog options) {
  using Path = std::optional<std::string>;
  return detail::ask<Path>(host, std::move(options), [](host::Host& h, host::SaveDialog o, host::PathCallback done) {
    h.save_dialog(std::move(o), std::move(done));
  });
}

}  // namespace oskel::library
