#pragma once
// The shell's outer frame: what runs once the event loop has started, what a
// second launch does, and the run events that give the application its
// lifetime (stay alive without windows, show `main` again, stop the engine
// before the process ends).
#include <optional>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "app/app.hpp"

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

class Shell {
 public:
  explicit Shell(App& app) : app_(app) {}

  /// Runs once on the main thread after the configured windows exist.
  host::Status setup_app();
  /// A later launch handed over. Main thread.
  void on_second_instance(const std::vector<std::string>& args, const std::string& cwd);
  /// Returns true when the exit must be prevented. Main thread.
  bool handle_run_event(const RunEvent& event);
  /// Stops the engine, waiting at most 8 s. Blocks the calling thread.
  void exit_shutdown_wait();

 private:
  void reopen();
  App& app_;
};

}  // namespace oskel

namespace oskel {
/// Builds the configuration on a thread of its own with an 8 MiB stack and
/// joins it. Ends the process with status 101 when that fails.
AppConfig build_config_on_thread();
}  // namespace oskel
