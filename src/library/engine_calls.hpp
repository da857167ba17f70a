#pragma once
// The library's requests to the engine, all through the authorised request
// path of the engine link.
#include <cstdint>
#include <string>

#include "core/app.hpp"
#include "lib/json.hpp"
#include "library/store.hpp"

namespace oskel::library {

inline constexpr uint64_t kAuthorizeStoreLimitMs = 30'000;
inline constexpr uint64_t kTranslateLimitMs = 180'000;

/// POSTs `body` to `path` on the engine; the reply's JSON or the error text.
asio::awaitable<Result<json>> engine_post(App& app, std::string path, json body, uint64_t limit_ms);

/// Asks the engine to admit the store folder; the engine's error text, if any.
asio::awaitable<std::optional<std::string>> try_authorize_store(App& app);

}  // namespace oskel::library
