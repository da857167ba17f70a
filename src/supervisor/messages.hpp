#pragma once
// The supervisor's mailbox messages. Every message after `Status` carries
// the generation (launch) it was started for; a report of another
// generation is stale and dropped.
#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "supervisor/engine_status.hpp"
#include "supervisor/oneshot.hpp"

namespace oskel::supervisor {

/// A one-shot reply: the actor sets it once, the requester awaits it once.
template <class T>
using ReplyTo = std::shared_ptr<OneShot<T>>;

/// Success, or an error text.
using Outcome = std::optional<std::string>;

namespace msg {
struct Start {};
struct Restart {};
struct Stop {
  ReplyTo<bool> reply;
  /// The application's own exit: nothing launches afterwards.
  bool final = false;
};
struct Connection {
  ReplyTo<std::optional<EngineConnection>> reply;
};
struct FsConnection {
  ReplyTo<std::optional<supervisor::FsConnection>> reply;
};
struct Status {
  ReplyTo<std::optional<EngineStatus>> reply;
};
struct Handshake {
  uint64_t generation;
  uint16_t port;
};
struct ChildExited {
  uint64_t generation;
  std::optional<int32_t> code;
};
struct StartupBudgetExpired {
  uint64_t generation;
};
struct StartupProbe {
  uint64_t generation;
  uint64_t delay_ms;
};
struct StartupProbeResult {
  uint64_t generation;
  uint64_t delay_ms;
  bool reachable;
  bool ready;
};
struct ValidationResult {
  uint64_t generation;
  Outcome error;  // none: the token was accepted
};
struct ExternalAttachResult {
  uint64_t generation;
  Outcome error;
};
struct LivenessProbe {
  uint64_t generation;
  uint64_t tick;
};
struct LivenessProbeResult {
  uint64_t generation;
  uint64_t tick;
  bool reachable;
  bool ready;
};
struct Respawn {
  uint64_t generation;
};
}  // namespace msg

using ActorMsg = std::variant<msg::Start, msg::Restart, msg::Stop, msg::Connection, msg::FsConnection, msg::Status,
                              msg::Handshake, msg::ChildExited, msg::StartupBudgetExpired, msg::StartupProbe,
                              msg::StartupProbeResult, msg::ValidationResult, msg::ExternalAttachResult,
                              msg::LivenessProbe, msg::LivenessProbeResult, msg::Respawn>;

using Mailbox = asio::experimental::concurrent_channel<void(asio::error_code, ActorMsg)>;

inline constexpr size_t kMailboxCapacity = 256;

}  // namespace oskel::supervisor
