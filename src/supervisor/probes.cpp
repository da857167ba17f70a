/*
 * Sends the engine's two checks over the caller's HTTP client and turns each answer into a small
 * result. Sending and judging are split: the coroutines build and await the request, then hand the
 * response to a plain function that needs no network.
 */
#include "supervisor/probes.hpp"

#include "lib/json.hpp"

namespace oskel::supervisor {

ProbeResult read_health(const engine::HttpResponse& response) {
  if (!response.answered()) return {false, false};
  if (response.status != 200) return {true, false};
  json body = json::parse(response.body, nullptr, false);
  if (body.is_discarded()) return {true, true};
  if (body.is_object()) {
    auto it = body.find("ready");
    // Only a boolean false holds readiness back: {"ready": "no"}, an array or a body that is not
    // JSON still counts as ready.
    if (it != body.end() && it->is_boolean() && !it->get<bool>()) return {true, false};
  }
  return {true, true};
}

Outcome read_capabilities(const engine::HttpResponse& response) {
  if (!response.answered()) return std::string(reason::kUnreachable);
  if (response.status == 401 || response.status == 403) return std::string(reason::kRejected);
  // 204 passes, while 302 yields "engine returned 302".
  if (response.status < 200 || response.status >= 300) return "engine returned " + std::to_string(response.status);
  return std::nullopt;
}

// base_url is taken by value because an awaitable starts only when awaited; the client is a
// reference and must outlive the call.
asio::awaitable<ProbeResult> health_probe(engine::HttpClient& client, std::string base_url, milliseconds limit) {
  engine::HttpRequest req;
  req.url = base_url + "/health";
  req.timeout = limit;
  auto pending = client.send(std::move(req));
  engine::HttpResponse res = co_await std::move(pending);
  co_return read_health(res);
}

asio::awaitable<Outcome> validate_engine_token(engine::HttpClient& client, std::string base_url, std::string token,
                                               milliseconds limit) {
  engine::HttpRequest req;
  req.url = base_url + "/v1/capabilities";
  req.headers["Authorization"] = "Bearer " + token;
  req.timeout = limit;
  auto pending = client.send(std::move(req));
  engine::HttpResponse res = co_await std::move(pending);
  co_return read_capabilities(res);
}

}  // namespace oskel::supervisor
