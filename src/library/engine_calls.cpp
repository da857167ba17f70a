/*
 * Passes the library's requests to the engine and reduces each outcome to a Result, an optional
 * error text or a log line. authorize_store builds on try_authorize_store, which builds on
 * engine_post, so a caller picks whether it sees a failure.
 */
#include "library/engine_calls.hpp"

#include "engine_fs/engine_request.hpp"
#include "lib/log.hpp"
#include "lib/text.hpp"

namespace oskel::library {

asio::awaitable<Result<json>> engine_post(App& app, std::string path, json body, uint64_t limit_ms) {
  auto reply = co_await engine::engine_request(app, std::move(path), std::move(body), limit_ms);
  if (!reply.ok()) co_return Result<json>::fail(reply.error());
  co_return Result<json>(std::move(reply.value()));
}

asio::awaitable<std::optional<std::string>> try_authorize_store(App& app) {
  auto root = pdf_store_dir();
  // Without a store location no request is sent, and the caller gets the same empty answer as
  // after success.
  if (!root) co_return std::nullopt;
  json body = json::object();
  body["root"] = utf8_lossy(root->native());
  auto reply = co_await engine_post(app, "/v1/fs/authorize-store", std::move(body), kAuthorizeStoreLimitMs);
  if (reply) co_return std::nullopt;
  co_return reply.error();
}

asio::awaitable<void> authorize_store(App& app) {
  if (auto error = co_await try_authorize_store(app))
    logging::get("oskel_desktop_lib::library")
        ->warn("[library] could not authorize the PDF store with the engine: {}", *error);
}

}  // namespace oskel::library
