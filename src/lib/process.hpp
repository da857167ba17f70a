#pragma once
// The one module that owns child processes: started without a shell, the
// program found on the child's PATH, working directory set in the child,
// O_CLOEXEC pipes, default signal dispositions and an empty mask in the
// child, a new process group, a pidfd for waiting and signalling, stdout and
// stderr read together line by line as lossy UTF-8, and a time limit that
// kills the group and then drains for a short bound.
//
// Every child is owned by exactly one ChildHandle (`run` holds one for the
// length of the run), whose destruction kills its group. A group is killed
// when its leader ends, `kill_all_children` ends whatever still runs (the
// runtime's shutdown), and children die with the application however it
// ends (see lib/spawn.hpp).
#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/files.hpp"

namespace oskel::process {

struct Spec {
  /// A bare name is looked up on the child's PATH; a name with "/" is used as is.
  std::string program;
  std::vector<std::string> args;  // without argv[0]
  std::optional<std::filesystem::path> cwd;
  /// Starts from an empty environment instead of this process's.
  bool clear_env = false;
  /// Variables set (or replaced) in the child's environment.
  std::map<std::string, std::string> env;
  /// Variables removed from the inherited environment (exact names); a name
  /// ending in "*" removes every variable with that prefix.
  std::vector<std::string> unset_env;
  /// Bytes written to the child's stdin, then closed; none means /dev/null.
  std::optional<std::string> stdin_data;
};

enum class Stream { Out, Err };

/// Called for every complete line (without its line ending), and for a final
/// unterminated piece, on a runtime thread.
using LineSink = std::function<void(Stream, const std::string& line)>;

/// Lets another task end a run early: `stop` kills the run's process group,
/// at once or as soon as the run has started it; the run then reports
/// `stopped`. One source serves one run at a time.
class StopSource {
 public:
  void stop();
  bool stopped() const;

  /// For `run`: `kill` is called on stop (at once when already stopped).
  void attach(std::function<void()> kill);
  void detach();

 private:
  mutable std::mutex m_;
  bool stopped_ = false;
  std::function<void()> kill_;
};

struct Options {
  /// Kill the process group when it runs longer; zero means no limit.
  std::chrono::milliseconds timeout{0};
  /// After a kill, how long remaining output is drained before giving up.
  std::chrono::milliseconds drain{500};
  /// Per stream, bytes kept in Output (the rest is counted, not kept).
  size_t max_output = 16 * 1024 * 1024;
  LineSink on_line;
  /// Output::out keeps standard output's bytes as they are, for names a
  /// tool reads back (file names need not be UTF-8).
  bool raw_out = false;
  /// Ends the run early when stopped.
  std::shared_ptr<StopSource> stop;
};

struct Output {
  /// Exit status when the child exited normally.
  std::optional<int> exit_code;
  /// Terminating signal when it was killed.
  int signal = 0;
  bool timed_out = false;
  /// Ended through Options::stop.
  bool stopped = false;
  std::string out;  // lossy UTF-8, or the bytes as they came with Options::raw_out
  std::string err;  // lossy UTF-8
  bool out_truncated = false;
  bool err_truncated = false;
  bool success() const { return exit_code && *exit_code == 0; }
};

/// Completion from threads outside the runtime (reapers, HTTP threads) must
/// never reach an io_context that is being destroyed. `Liveness` is taken
/// from an executor while it runs; `post` then delivers to that executor
/// only while its context has not begun shutting down. A completion that
/// comes too late is abandoned untouched (destroying it would itself touch
/// the dead context).
class Liveness {
 public:
  static std::shared_ptr<Liveness> of(const asio::any_io_executor& ex);
  template <class Handler>
  void post(const asio::any_io_executor& ex, Handler&& handler) {
    deliver(ex, std::forward<Handler>(handler), [](auto& e, auto&& h) { asio::post(e, std::move(h)); });
  }
  /// As `post`, as the continuation of the running handler: from a thread
  /// of `ex`'s context it waits on that thread's own queue instead of
  /// waking another thread, which would only take it over.
  template <class Handler>
  void defer(const asio::any_io_executor& ex, Handler&& handler) {
    deliver(ex, std::forward<Handler>(handler), [](auto& e, auto&& h) { asio::defer(e, std::move(h)); });
  }
  void shut_down() {
    std::lock_guard lock(m_);
    alive_ = false;
  }

 private:
  template <class Handler, class Schedule>
  void deliver(const asio::any_io_executor& ex, Handler&& handler, Schedule schedule) {
    std::lock_guard lock(m_);
    if (!alive_) {
      new std::decay_t<Handler>(std::forward<Handler>(handler));  // abandoned on purpose
      return;
    }
    std::decay_t<Handler> h(std::forward<Handler>(handler));
    schedule(ex, std::move(h));
  }
  std::mutex m_;
  bool alive_ = true;
};

/// Either the run's output or the reason it could not be started, written
/// as "<description> (os error N)" (e.g. "No such file or directory (os error 2)").
using RunResult = std::variant<Output, std::string>;

/// Runs a child to completion. Never throws for child failures.
asio::awaitable<RunResult> run(Spec spec, Options options = {});
/// True for the start failure of a program that does not exist.
bool is_not_found_error(const std::string& error);

/// Starts the guard that ends our children when this process dies. Call
/// first thing in main, while the process is small (the guard is a fork);
/// the first spawn starts it otherwise.
void start_child_guard();

/// Kills the group of every child started on an executor of `owner` that
/// still runs, and waits up to `bound` for them to be reaped. The runtime's
/// shutdown.
void kill_all_children(asio::execution_context& owner, std::chrono::milliseconds bound);

/// Resolves `program` on `path_var` (a PATH text); empty when not found.
std::string find_on_path(const std::string& program, const std::string& path_var);

struct ExitStatus {
  std::optional<int> exit_code;
  int signal = 0;
};

/// A started child. Owns it: the destructor kills the group and reaps it, so
/// no zombie is left.
class ChildHandle {
 public:
  /// Starts the child; output lines go to `on_line` (never two calls at once;
  /// calls may continue until the output ends or the handle is destroyed).
  /// Error text on failure, as for `run`.
  static std::variant<std::unique_ptr<ChildHandle>, std::string> spawn(asio::any_io_executor ex, Spec spec,
                                                                       LineSink on_line);
  ~ChildHandle();
  ChildHandle(const ChildHandle&) = delete;
  ChildHandle& operator=(const ChildHandle&) = delete;

  int pid() const;
  /// Completes when the child has exited (and its output pipes are drained
  /// for at most a short bound).
  asio::awaitable<ExitStatus> wait();
  /// True when the child has exited within `limit` (at once when it has).
  asio::awaitable<bool> wait_for(std::chrono::milliseconds limit);
  /// The status if it has already exited, without waiting.
  std::optional<ExitStatus> try_wait();
  /// SIGTERM to the process group.
  void terminate();
  /// SIGKILL to the process group.
  void kill();

  struct Impl;

 private:
  friend asio::awaitable<RunResult> run(Spec spec, Options options);
  /// `keep`: bytes of each stream kept for `run`'s Output.
  static std::variant<std::unique_ptr<ChildHandle>, std::string> start(asio::any_io_executor ex, Spec spec,
                                                                       LineSink on_line, size_t keep);
  explicit ChildHandle(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace oskel::process
