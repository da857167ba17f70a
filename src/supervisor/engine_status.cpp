/*
 * Maps the lifecycle states to two sets of words and writes the two records meant for the page as
 * JSON. The full names keep all ten states apart, while the status texts fold them into five, with
 * null where nothing is to be sent.
 */
#include "supervisor/engine_status.hpp"

namespace oskel::supervisor {

const char* state_name(EngineState state) {
  switch (state) {
    case EngineState::Idle: return "idle";
    case EngineState::Spawning: return "spawning";
    case EngineState::Starting: return "starting";
    case EngineState::Warming: return "warming";
    case EngineState::Ready: return "ready";
    case EngineState::Degraded: return "degraded";
    case EngineState::Restarting: return "restarting";
    case EngineState::Reconnecting: return "reconnecting";
    case EngineState::Failed: return "failed";
    case EngineState::Stopping: return "stopping";
  }
  // Reached only by a value outside the enum, since the switch covers all ten states; having no
  // default label lets compilers warn about a missing case.
  return "idle";
}

const char* status_text(EngineState state) {
  switch (state) {
    case EngineState::Idle:
    case EngineState::Stopping: return nullptr;
    case EngineState::Spawning:
    case EngineState::Starting: return "starting";
    case EngineState::Warming:
    case EngineState::Degraded: return "warming";
    case EngineState::Ready: return "ready";
    case EngineState::Restarting: return "restarting";
    case EngineState::Reconnecting:
    case EngineState::Failed: return "failed";
  }
  return nullptr;
}

ordered_json EngineStatus::to_json() const {
  ordered_json j;
  j["status"] = status;
  j["generation"] = generation;
  if (reason) j["reason"] = *reason;
  return j;
}

ordered_json EngineConnection::to_json() const {
  ordered_json j;
  j["baseUrl"] = base_url;
  j["token"] = token;
  j["state"] = state;
  return j;
}

}  // namespace oskel::supervisor
