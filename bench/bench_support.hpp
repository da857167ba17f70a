#pragma once
// Scratch folders, file writing and waiting on a task, shared by the benchmarks.
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>

#include "core/runtime.hpp"

namespace oskel::bench {

/// A fresh folder under the system's temporary folder, removed at the end.
struct Scratch {
  std::filesystem::path dir;
  Scratch() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("oskel-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

/// Writes `text` as the whole file, creating the folders above it.
inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

namespace detail {
template <class T>
asio::awaitable<void> fulfil(std::promise<T>* promise, asio::awaitable<T> task) {
  promise->set_value(co_await std::move(task));
}
}  // namespace detail

/// Runs `task` on the runtime and waits for its value; the value type need
/// not be default-constructible.
template <class T>
T block_on(Runtime& rt, asio::awaitable<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(rt.executor(), detail::fulfil(&promise, std::move(task)), asio::detached);
  return future.get();
}

}  // namespace oskel::bench
