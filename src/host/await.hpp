#pragma once
// Awaiting the host from a command's task: the native dialogs and the reveal
// run on the main thread; their answer resumes the task on its executor.
#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.hpp"

namespace oskel::host {

namespace detail {
// `show(host, options, done)` starts the host's work; `done` may run on any
// thread. The options travel as an initiation argument, not a capture (GCC
// 12: lib/coroutines.hpp, rule 4).
template <class Answer, class Options, class Show>
auto ask(Host& host, Options options, Show show) {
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
inline asio::awaitable<std::optional<std::vector<std::string>>> ask_open(Host& host, OpenDialog options) {
  using Paths = std::optional<std::vector<std::string>>;
  return detail::ask<Paths>(host, std::move(options), [](Host& h, OpenDialog o, PathsCallback done) {
    h.open_dialog(std::move(o), std::move(done));
  });
}

/// The first chosen path (a folder dialog's one), or nothing when cancelled.
inline asio::awaitable<std::optional<std::string>> ask_one(Host& host, OpenDialog options) {
  using Path = std::optional<std::string>;
  return detail::ask<Path>(host, std::move(options), [](Host& h, OpenDialog o, PathCallback done) {
    h.open_dialog(std::move(o), [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
      done(paths && !paths->empty() ? Path(paths->front()) : std::nullopt);
    });
  });
}

/// The chosen path, or nothing when cancelled.
inline asio::awaitable<std::optional<std::string>> ask_save(Host& host, SaveDialog options) {
  using Path = std::optional<std::string>;
  return detail::ask<Path>(host, std::move(options), [](Host& h, SaveDialog o, PathCallback done) {
    h.save_dialog(std::move(o), std::move(done));
  });
}

/// Shows `path` in the file manager; the platform's error text when it cannot.
inline asio::awaitable<Status> reveal(Host& host, std::string path) {
  return detail::ask<Status>(host, std::move(path), [](Host& h, std::string p, std::function<void(Status)> done) {
    h.reveal_path(std::move(p), std::move(done));
  });
}

}  // namespace oskel::host
