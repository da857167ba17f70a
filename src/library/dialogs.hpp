#pragma once
// Awaiting the host's native dialogs from a command's task. The dialog runs
// on the main thread; its answer resumes the task on the task's executor.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "lib/runtime.hpp"

namespace oskel::library {

/// The chosen paths, or nothing when cancelled.
inline asio::awaitable<std::optional<std::vector<std::string>>> ask_open(host::Host& host, host::OpenDialog options) {
  using Paths = std::optional<std::vector<std::string>>;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Paths)>(
      [&host, options = std::move(options)](auto handler) mutable {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        host.post_main([&host, h, options = std::move(options)]() mutable {
          host.open_dialog(std::move(options), [h](Paths paths) {
            auto ex = asio::get_associated_executor(*h);
            asio::post(ex, [h, paths = std::move(paths)]() mutable { (*h)(std::move(paths)); });
          });
        });
      },
      asio::use_awaitable);
}

/// The chosen path, or nothing when cancelled.
inline asio::awaitable<std::optional<std::string>> ask_save(host::Host& host, host::SaveDialog options) {
  using Path = std::optional<std::string>;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Path)>(
      [&host, options = std::move(options)](auto handler) mutable {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        host.post_main([&host, h, options = std::move(options)]() mutable {
          host.save_dialog(std::move(options), [h](Path path) {
            auto ex = asio::get_associated_executor(*h);
            asio::post(ex, [h, path = std::move(path)]() mutable { (*h)(std::move(path)); });
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace oskel::library
