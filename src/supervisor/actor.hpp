#pragma once
// The supervisor's state machine. One task owns an Actor and hands it one
// message at a time; everything that waits (processes, probes, timers) runs
// elsewhere behind `Effects` and reports back with a message carrying its
// generation (and liveness tick), so a stale report is recognised by
// comparing two integers and nothing ever has to be cancelled.
#include <asio.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "supervisor/engine_status.hpp"
#include "supervisor/messages.hpp"
#include "supervisor/timings.hpp"

namespace oskel::supervisor {

using Clock = std::chrono::steady_clock;

/// The actor's grip on a launched engine process.
class EngineProcess {
 public:
  virtual ~EngineProcess() = default;
  virtual void term() = 0;
  virtual void kill() = 0;
  /// True when the process has ended within `limit`.
  virtual asio::awaitable<bool> wait_for_exit(milliseconds limit) = 0;
};

struct LaunchError {
  enum class Kind {
    ResourceDir,  // the resource folder cannot be resolved
    NotBundled,   // neither the interpreter nor the executable exists
    Spawn,        // the program could not be started
  };
  Kind kind;
  /// The error's own text (for Spawn: the operating system's).
  std::string detail;
  /// For Spawn: the program does not exist.
  bool not_found = false;
};

using LaunchResult = std::variant<std::unique_ptr<EngineProcess>, LaunchError>;

struct ProbeResult {
  bool reachable = false;
  bool ready = false;
};

/// What the actor asks of the world. The real one launches processes and
/// sends HTTP; the test one records the requests and lets a table drive the
/// answers.
class Effects {
 public:
  virtual ~Effects() = default;
  virtual void emit(const EngineStatus& status) = 0;
  virtual Clock::time_point now() = 0;
  virtual uint64_t random_u64() = 0;
  virtual std::string new_token() = 0;
  /// An environment variable; none when unset or not valid text.
  virtual std::optional<std::string> env(const char* name) = 0;
  /// Starts the engine for `generation`; its exit comes back as ChildExited
  /// and its handshake as Handshake, both with that generation.
  virtual LaunchResult launch(uint64_t generation, const std::string& engine_token, const std::string& fs_token) = 0;
  /// Posts `message` after `delay`.
  virtual void post_after(milliseconds delay, ActorMsg message) = 0;
  /// GET /health, then posts make(result).
  virtual void probe_health(std::string base_url, std::function<ActorMsg(ProbeResult)> make) = 0;
  /// GET /v1/capabilities with the token, then posts make(error or none).
  virtual void validate_token(std::string base_url, std::string token, std::function<ActorMsg(Outcome)> make) = 0;
  /// Waits for an attached engine, then posts ExternalAttachResult.
  virtual void attach(uint64_t generation, std::string base_url, std::string token) = 0;
  /// The usable engine's connection changed (none: there is none now).
  /// Request paths read the last one published without asking the actor.
  virtual void publish_connection(std::optional<FsConnection> connection) = 0;
};

/// Texts of the failures.
namespace reason {
inline constexpr const char* kNotFound =
    "engine binary/uv not found \xE2\x80\x94 is uv on PATH (dev) or the engine bundled (prod)?";
inline constexpr const char* kNoPort = "engine never reported its port";
inline constexpr const char* kWarmUp = "engine kept failing to warm up \xE2\x80\x94 check the engine log";
inline constexpr const char* kStoppedResponding = "engine stopped responding";
inline constexpr const char* kNotBundled = "engine sidecar not bundled";
inline constexpr const char* kNotReady = "engine did not become ready";
inline constexpr const char* kUnreachable = "cannot reach the engine";
inline constexpr const char* kRejected = "engine rejected the session token";
}  // namespace reason

/// The reason shown when giving up after `count` failures in the window.
std::string describe_failure(size_t count, const std::string& message);

/// `validate_at_startup`: false only when either switch is exactly "0".
bool validate_at_startup(Effects& fx);

class Actor {
 public:
  Actor(Effects& fx, Timings timings) : fx_(fx), t_(timings) {}

  /// Handles one message completely. Only Stop waits (for the process).
  asio::awaitable<void> handle(ActorMsg message);

  EngineState state() const { return state_; }
  uint64_t generation() const { return generation_; }
  uint64_t liveness_tick() const { return liveness_tick_; }
  bool stopping() const { return stopping_; }
  bool external() const { return external_; }
  const std::optional<ReadyInfo>& ready() const { return ready_; }
  const std::optional<std::string>& base_url() const { return base_url_; }
  const std::optional<std::string>& engine_token() const { return engine_token_; }
  const std::optional<std::string>& fs_token() const { return fs_token_; }
  const std::optional<EngineStatus>& last_status() const { return last_status_; }
  uint32_t crash_streak() const { return crash_streak_; }
  uint32_t restart_attempt() const { return restart_attempt_; }
  size_t crash_count() const { return crash_times_.size(); }
  bool has_child() const { return child_ != nullptr; }
  /// Set once the exit-time (final) stop has begun; nothing launches afterwards.
  bool closed() const { return closed_; }

 private:
  void on_start();
  void on_restart();
  asio::awaitable<void> on_stop(const msg::Stop& m);
  void spawn_child();
  void on_handshake(uint64_t generation, uint16_t port);
  void on_child_exited(uint64_t generation, std::optional<int32_t> code);
  void on_startup_probe(uint64_t generation, uint64_t delay_ms);
  void on_startup_probe_result(const msg::StartupProbeResult& m);
  void on_validation_result(const msg::ValidationResult& m);
  void on_external_attach_result(const msg::ExternalAttachResult& m);
  void on_startup_budget_expired(uint64_t generation);
  void on_liveness_probe(uint64_t generation, uint64_t tick);
  void on_liveness_probe_result(const msg::LivenessProbeResult& m);
  void mark_ready();
  void schedule_liveness_probe(uint64_t generation, uint64_t tick);
  void handle_failure(uint64_t generation, const std::string& message);
  void set_state(EngineState state);
  void set_ready(ReadyInfo info, std::optional<std::string> fs_token);
  /// Publishes the connection a FsConnection query would be answered with
  /// now, none unless the state is Ready, when it differs from the last.
  void publish_connection();
  void fail(const std::string& message);
  /// Neither idle, failed nor stopping: where late results may still act.
  bool active() const;

  Effects& fx_;
  Timings t_;
  std::deque<Clock::time_point> crash_times_;
  std::optional<ReadyInfo> ready_;
  std::optional<std::string> ready_fs_token_;
  std::optional<std::string> base_url_;
  std::optional<std::string> engine_token_;
  std::optional<std::string> fs_token_;
  std::optional<std::string> last_error_;
  std::optional<EngineStatus> last_status_;
  std::optional<FsConnection> published_;
  std::unique_ptr<EngineProcess> child_;
  std::optional<Clock::time_point> startup_deadline_;
  uint64_t generation_ = 0;
  uint64_t liveness_tick_ = 0;
  uint32_t crash_streak_ = 0;
  uint32_t restart_attempt_ = 0;
  uint32_t liveness_failures_ = 0;
  bool stopping_ = false;
  bool external_ = false;
  bool closed_ = false;
  EngineState state_ = EngineState::Idle;
};

}  // namespace oskel::supervisor
