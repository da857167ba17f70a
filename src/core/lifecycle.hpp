#pragma once
// The application's lifetime as the host reports it, and what the exit path
// asks of the engine supervisor. Start-up (src/app) acts on both.
#include <asio.hpp>
#include <optional>

namespace oskel {

/// What the exit path asks of the engine supervisor; registered as managed
/// state by the supervisor.
class EngineStopper {
 public:
  virtual ~EngineStopper() = default;
  /// Completes when the engine has stopped (or there was none); nothing
  /// launches an engine afterwards.
  virtual asio::awaitable<void> shutdown_for_exit() = 0;
};

struct RunEvent {
  enum class Kind { ExitRequested, Exit, Reopen };
  Kind kind;
  /// For ExitRequested: the code of an explicit exit; none when the last window closed.
  std::optional<int> exit_code;
};

}  // namespace oskel
