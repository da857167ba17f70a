#pragma once
// How a child is started, and what makes it die with us. Internal to the
// process module (lib/process*.cpp).
//
// A child is cloned sharing our memory (as posix_spawn does) from one
// long-lived spawner thread, and before exec it resets every signal to its
// default, empties its mask, leads a new process group, asks for SIGKILL when
// its parent dies (PR_SET_PDEATHSIG, which fires when the *thread* that
// created it ends: hence the spawner thread, which never ends) and checks that
// its parent still lives. Grandchildren do not inherit that signal, so a
// guard process is told every group we start and kills those left when we
// die, however we die.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace oskel::process::detail {

struct SpawnArgs {
  std::string path;               // the program, already resolved
  std::vector<std::string> argv;  // with argv[0]
  std::vector<std::string> env;   // "NAME=value"
  std::optional<std::filesystem::path> cwd;
  int in = -1, out = -1, err = -1;  // become 0, 1 and 2
};

/// The child's pid, or minus the errno of what failed (exec, chdir, clone).
pid_t spawn(const SpawnArgs& args);

/// Starts the guard unless it runs; later calls do nothing.
void start_guard();
/// Tells the guard that a group exists / has ended.
void guard_add(pid_t pgid);
void guard_remove(pid_t pgid);

}  // namespace oskel::process::detail
