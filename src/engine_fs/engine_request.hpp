#pragma once
// The authorised request path to the engine: wait (bounded) for a ready
// engine, then POST a JSON body with the engine token and the file-system
// token. Every failure is one of a few fixed texts the commands return as is.
#include <asio.hpp>
#include <cstdint>
#include <string>
#include <variant>

#include "core/app.hpp"
#include "lib/json.hpp"

namespace oskel::engine {

/// The engine's parsed reply, or the error text for the user.
class EngineResult {
 public:
  /// An empty error (for containers and futures that need a default).
  EngineResult() : v_(std::string()) {}
  static EngineResult ok(json value) { return EngineResult(std::move(value)); }
  static EngineResult fail(std::string error) { return EngineResult(std::move(error)); }
  bool ok() const { return std::holds_alternative<json>(v_); }
  const json& value() const { return std::get<json>(v_); }
  json& value() { return std::get<json>(v_); }
  const std::string& error() const { return std::get<std::string>(v_); }

 private:
  explicit EngineResult(json v) : v_(std::move(v)) {}
  explicit EngineResult(std::string e) : v_(std::move(e)) {}
  std::variant<json, std::string> v_;
};

inline constexpr const char* kNotRunning = "engine is not running";
inline constexpr const char* kFsNotConfigured = "engine filesystem access is not configured";
inline constexpr const char* kTimedOut = "engine request timed out";
inline constexpr const char* kUnreachable = "cannot reach the engine";
inline constexpr const char* kMalformed = "engine returned a malformed response";

/// POSTs `body` (keys written in byte order) to the engine's base URL
/// followed by `path`, e.g. co_await engine_request(app, "/v1/fs/read",
/// {{"root", r}, {"rel_path", p}}, 30'000). Callable from any runtime task.
asio::awaitable<EngineResult> engine_request(App& app, std::string path, json body, uint64_t limit_ms);

/// Registers a manuscript folder with the engine (POST /v1/fs/authorize {root}).
asio::awaitable<EngineResult> authorize_root(App& app, std::string root);

}  // namespace oskel::engine
