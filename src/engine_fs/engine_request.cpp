/*
 * Turns a path and a JSON body into one authorised POST and folds the outcome into an
 * EngineResult. The connection is awaited first, and a request is built only once it has arrived
 * with both tokens usable. The shared client sends it, then read_reply decides between parsed JSON
 * and an error text.
 */
#include "engine_fs/engine_request.hpp"

#include "engine_fs/http_client.hpp"
#include "supervisor/supervisor.hpp"

namespace oskel::engine {

namespace {

// A value that cannot go into a header line as it is.
bool header_safe(const std::string& v) { return v.find_first_of("\r\n") == std::string::npos; }

EngineResult read_reply(const HttpResponse& res) {
  if (!res.answered()) {
    return EngineResult::fail(res.outcome == HttpResponse::Outcome::TimedOut ? kTimedOut : kUnreachable);
  }
  // With exceptions off, bad JSON gives a discarded value instead of a throw. Whether that matters
  // depends on the status: a 200 becomes kMalformed, while a 502 with an HTML page still reports
  // "engine returned 502".
  json body = json::parse(res.body, nullptr, false);
  if (res.status >= 200 && res.status < 300) {
    if (body.is_discarded()) return EngineResult::fail(kMalformed);
    return EngineResult::ok(std::move(body));
  }
  // A string "detail" becomes the error text unchanged; one of another type falls through to the
  // status text.
  if (!body.is_discarded() && body.is_object()) {
    auto it = body.find("detail");
    if (it != body.end() && it->is_string()) return EngineResult::fail(it->get<std::string>());
  }
  return EngineResult::fail("engine returned " + std::to_string(res.status));
}

}  // namespace

asio::awaitable<EngineResult> engine_request(App& app, std::string path, json body, uint64_t limit_ms) {
  auto sv = app.state<supervisor::Supervisor>();
  if (!sv) co_return EngineResult::fail(kNotRunning);
  auto waiting = sv->wait_for_fs_connection(sv->timings().connection_wait);
  std::optional<supervisor::FsConnection> conn = co_await std::move(waiting);
  if (!conn) co_return EngineResult::fail(kNotRunning);
  if (!conn->fs_token) co_return EngineResult::fail(kFsNotConfigured);
  if (!header_safe(conn->token) || !header_safe(*conn->fs_token)) co_return EngineResult::fail(kUnreachable);

  HttpRequest req;
  req.method = "POST";
  req.url = conn->base_url + path;
  req.headers["Authorization"] = "Bearer " + conn->token;
  req.headers["X-KIVO-Fs-Token"] = *conn->fs_token;
  req.headers["Content-Type"] = "application/json";
  // `json` keeps object keys in byte order, as the engine's bodies require.
  req.body = dump_json(body);
  // This limit starts after the connection wait, which has its own bound, so a call can last for
  // both together.
  req.timeout = std::chrono::milliseconds(limit_ms);
  auto sending = shared_engine_client(app.executor()).send(std::move(req));
  HttpResponse res = co_await std::move(sending);
  co_return read_reply(res);
}

asio::awaitable<EngineResult> authorize_root(App& app, std::string root) {
  json body = {{"root", std::move(root)}};
  auto pending = engine_request(app, "/v1/fs/authorize", std::move(body), 30'000);
  co_return co_await std::move(pending);
}

}  // namespace oskel::engine
