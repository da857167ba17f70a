#pragma once
// The application handle every command and background task receives: the
// host, the runtime, the configuration and the managed state registered at
// start-up.
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>

#include "config/app_config.hpp"
#include "host/host.hpp"
#include "lib/json.hpp"
#include "core/runtime.hpp"

namespace oskel {

class CommandTable;

class App {
 public:
  App(host::Host& host, const AppConfig& config, Runtime& runtime);

  host::Host& host() { return host_; }
  const AppConfig& config() const { return config_; }
  Runtime& runtime() { return runtime_; }
  asio::any_io_executor executor() { return runtime_.executor(); }

  /// Registers managed state once per type. Returns false (keeping the first
  /// value) when the type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return state_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  /// The managed value of type T, or null before it is registered.
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  /// Sends an event to every page. Any thread; never blocks on the main loop.
  void emit(std::string_view event, const json& payload);
  void emit(std::string_view event, const ordered_json& payload);
  /// Sends an event to the page of one window.
  void emit_to(std::string_view window, std::string_view event, const json& payload);

 private:
  host::Host& host_;
  const AppConfig& config_;
  Runtime& runtime_;
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
};

}  // namespace oskel
