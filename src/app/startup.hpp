#pragma once
// The shell's outer frame: what runs once the event loop has started, what a
// second launch does, and the run events that give the application its
// lifetime (stay alive without windows, show `main` again, stop the engine
// before the process ends).
#include <optional>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "core/app.hpp"
#include "core/lifecycle.hpp"

namespace oskel {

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
