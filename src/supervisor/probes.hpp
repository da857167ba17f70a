#pragma once
// The two HTTP probes of the engine: /health (reachable? ready?) and the
// engine-token check against /v1/capabilities.
#include <string>

#include "engine_fs/http_client.hpp"
#include "supervisor/actor.hpp"

namespace oskel::supervisor {

/// Reads a /health answer: no answer → unreachable; not 200 → not ready;
/// 200 → ready unless the body is an object whose "ready" is false.
ProbeResult read_health(const engine::HttpResponse& response);

/// Reads a /v1/capabilities answer: none when the token is accepted.
Outcome read_capabilities(const engine::HttpResponse& response);

asio::awaitable<ProbeResult> health_probe(engine::HttpClient& client, std::string base_url, milliseconds limit);
asio::awaitable<Outcome> validate_engine_token(engine::HttpClient& client, std::string base_url, std::string token,
                                               milliseconds limit);

}  // namespace oskel::supervisor
