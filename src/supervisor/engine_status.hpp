#pragma once
// The engine's lifecycle as the rest of the application sees it: the ten
// supervisor states, the status record sent to the page, and the records of
// a usable engine.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/json.hpp"

namespace oskel::supervisor {

enum class EngineState : uint8_t {
  Idle,
  Spawning,
  Starting,
  Warming,
  Ready,
  Degraded,
  Restarting,
  Reconnecting,
  Failed,
  Stopping,
};

/// "idle", "spawning", … as reported in `EngineConnection.state`.
const char* state_name(EngineState state);
/// The status text the page hears; null for idle and stopping (nothing sent).
const char* status_text(EngineState state);

/// Payload of `engine:status` and reply of `engine_state`.
struct EngineStatus {
  std::string status;
  uint64_t generation = 0;
  std::optional<std::string> reason;
  /// Keys in declared order; `reason` left out when absent.
  ordered_json to_json() const;
  bool operator==(const EngineStatus&) const = default;
};

/// Reply of `engine_connection`.
struct EngineConnection {
  std::string base_url;
  std::string token;
  std::string state;
  ordered_json to_json() const;
};

/// A usable engine: its base URL and engine token.
struct ReadyInfo {
  std::string base_url;
  std::string token;
};

/// What the request path needs: a usable engine with its file-system token.
struct FsConnection {
  std::string base_url;
  std::string token;
  std::optional<std::string> fs_token;

  bool operator==(const FsConnection&) const = default;
};

}  // namespace oskel::supervisor
