/*
 * Drives one engine from launch to a usable connection, and through failure, backoff and stop.
 * Each message enters through handle, which drops reports whose generation, tick or state no
 * longer fits and passes the rest to one handler. A launched engine goes from handshake through
 * health probes and an optional token check to ready, then a chain of liveness probes watches it.
 * Failures that may be retried meet in handle_failure, which either posts a delayed Respawn or
 * gives up. Handlers never wait for a probe or timer: they ask Effects and continue when the
 * answer arrives as a new message. The published connection follows state_ and ready_ together, so
 * both must be up to date before it is computed.
 */
#include "supervisor/actor.hpp"

#include <algorithm>
#include <limits>

#include "lib/log.hpp"

namespace oskel::supervisor {

namespace {

auto logger() { return logging::get("oskel_desktop_lib::supervisor"); }

// Merges the lambdas given to std::visit into one overload set, so the message type picks the
// handler and a type without one does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Used in failure messages, where a missing exit code reads "null"; code_debug serves the log, so
// exit code 1 is "1" here and "Some(1)" there.
std::string code_text(std::optional<int32_t> code) { return code ? std::to_string(*code) : "null"; }
std::string code_debug(std::optional<int32_t> code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

// Grows the probe gap by half, rounded down, up to the maximum: 100 gives 150, then 225, then 337.
uint64_t next_gap(uint64_t delay_ms, uint64_t max_ms) {
  return std::min<uint64_t>(max_ms, delay_ms * 3 / 2);
}

}  // namespace

// The tests run in order and the first match wins. Only a message that fits none of them, such as
// "engine crashed (exit 1)", becomes the repeated-crash text with the count.
std::string describe_failure(size_t count, const std::string& message) {
  auto has = [&](const char* s) { return message.find(s) != std::string::npos; };
  if (has("not found") || has("ENOENT")) return reason::kNotFound;
  if (has("never reported its port")) return reason::kNoPort;
  if (has("rejected the session token")) return reason::kRejected;
  if (has("engine MCP") || has("cannot reach the engine")) return message;
  if (has("warm up")) return reason::kWarmUp;
  return "engine crashed repeatedly (" + std::to_string(count) + " times in 3 min)";
}

bool validate_at_startup(Effects& fx) {
  auto v = fx.env("OSKEL_VALIDATE_ENGINE_AT_STARTUP");
  // The second variable is read only when the first is unset, so a first value of "1" hides a "0"
  // in the second.
  if (!v) v = fx.env("OSKEL_VALIDATE_TOKEN_AT_STARTUP");
  return !(v && *v == "0");
}

bool Actor::active() const {
  return state_ != EngineState::Idle && state_ != EngineState::Failed && state_ != EngineState::Stopping;
}

asio::awaitable<void> Actor::handle(ActorMsg message) {
  const uint64_t gen = generation_;
  // Stop is taken out before the visit because its handler has to be awaited, which the plain
  // lambdas below cannot do.
  if (auto* stop = std::get_if<msg::Stop>(&message)) {
    co_await on_stop(*stop);
    publish_connection();
    co_return;
  }
  std::visit(
      Overloaded{
          [&](msg::Start&) {
            // A failed engine is not idle, so Start leaves it alone and only Restart launches it
            // again.
            if (state_ == EngineState::Idle && !ready_ && !closed_) on_start();
          },
          [&](msg::Restart&) {
            if (!external_ && !closed_) on_restart();
          },
          [&](msg::Stop&) {},
          [&](msg::Connection& m) {
            std::optional<EngineConnection> c;
            if (ready_) c = EngineConnection{ready_->base_url, ready_->token, state_name(state_)};
            m.reply->set(std::move(c));
          },
          [&](msg::FsConnection& m) {
            std::optional<FsConnection> c;
            if (ready_) c = FsConnection{ready_->base_url, ready_->token, ready_fs_token_};
            m.reply->set(std::move(c));
          },
          [&](msg::Status& m) { m.reply->set(last_status_); },
          [&](msg::Handshake& m) {
            if (m.generation == gen) on_handshake(m.generation, m.port);
          },
          [&](msg::ChildExited& m) { on_child_exited(m.generation, m.code); },
          [&](msg::StartupBudgetExpired& m) {
            if (m.generation == gen) on_startup_budget_expired(m.generation);
          },
          [&](msg::StartupProbe& m) {
            // The handler dereferences base_url_, which is empty from each launch until its
            // handshake.
            if (m.generation == gen && base_url_) on_startup_probe(m.generation, m.delay_ms);
          },
          [&](msg::StartupProbeResult& m) {
            // Only while a launch is still coming up: a late answer must
            // not make a failed or restarting engine ready.
            if (m.generation == gen && (state_ == EngineState::Spawning || state_ == EngineState::Starting ||
                                        state_ == EngineState::Warming)) {
              on_startup_probe_result(m);
            }
          },
          [&](msg::ValidationResult& m) {
            if (m.generation == gen && (state_ == EngineState::Spawning || state_ == EngineState::Starting ||
                                        state_ == EngineState::Warming)) {
              on_validation_result(m);
            }
          },
          [&](msg::ExternalAttachResult& m) {
            if (m.generation == gen && active()) on_external_attach_result(m);
          },
          [&](msg::LivenessProbe& m) {
            // A new tick is issued whenever an engine becomes usable after startup, so a timer
            // left from an earlier probe chain stops here.
            if (m.generation == gen && m.tick == liveness_tick_ && active() && base_url_) {
              on_liveness_probe(m.generation, m.tick);
            }
          },
          [&](msg::LivenessProbeResult& m) {
            // The chain belongs to a usable engine; in restarting the
            // failure has already been counted.
            if (m.generation == gen && m.tick == liveness_tick_ &&
                (state_ == EngineState::Ready || state_ == EngineState::Degraded)) {
              on_liveness_probe_result(m);
            }
          },
          [&](msg::Respawn& m) {
            if (m.generation == gen && !stopping_ && !closed_ && state_ == EngineState::Restarting) spawn_child();
          },
      },
      message);
  publish_connection();
  co_return;
}

void Actor::publish_connection() {
  std::optional<FsConnection> now;
  if (state_ == EngineState::Ready && ready_) now = FsConnection{ready_->base_url, ready_->token, ready_fs_token_};
  // Runs after every message and every state change, so an equal value is dropped to publish real
  // changes only.
  if (now == published_) return;
  published_ = now;
  fx_.publish_connection(std::move(now));
}

void Actor::set_state(EngineState state) {
  state_ = state;
  // At once, not only after the message: a stop waits for the process with
  // the connection already withdrawn.
  publish_connection();
  const char* text = status_text(state);
  if (!text) return;
  EngineStatus s{text, generation_, std::nullopt};
  // The reason is taken from last_error_, so a caller must set that before entering one of these
  // states.
  if (state == EngineState::Reconnecting || state == EngineState::Failed) s.reason = last_error_;
  last_status_ = s;
  // An exception from the status receiver must not cut short the transition; the rest of the
  // calling handler still has to run.
  try {
    fx_.emit(s);
  } catch (...) {
  }
}

void Actor::set_ready(ReadyInfo info, std::optional<std::string> fs_token) {
  // Connection and token are stored before set_state, which publishes them. crash_times_ is kept
  // on purpose: an engine that becomes ready and crashes again and again still reaches the window
  // limit.
  ready_ = std::move(info);
  ready_fs_token_ = std::move(fs_token);
  crash_streak_ = 0;
  restart_attempt_ = 0;
  liveness_failures_ = 0;
  last_error_.reset();
  set_state(EngineState::Ready);
}

void Actor::fail(const std::string& message) {
  ready_.reset();
  last_error_ = message;
  set_state(EngineState::Failed);
  logger()->error("[engine] entered failed state: {}", message);
}

void Actor::on_start() {
  auto url = fx_.env("OSKEL_ENGINE_URL");
  auto token = fx_.env("OSKEL_ENGINE_TOKEN");
  // Both values must be present and non-empty to attach to a running engine; otherwise a process
  // of our own is launched.
  if (url && token && !url->empty() && !token->empty()) {
    stopping_ = false;
    external_ = true;
    // Attaching counts as a launch too, so reports from an earlier engine become stale.
    ++generation_;
    set_state(EngineState::Spawning);
    std::string base = *url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    base_url_ = base;
    engine_token_ = *token;
    fs_token_ = fx_.env("OSKEL_FS_TOKEN");
    set_state(EngineState::Starting);
    fx_.attach(generation_, base, *token);
    return;
  }
  stopping_ = false;
  external_ = false;
  spawn_child();
}

void Actor::on_restart() {
  // A restart on request begins with a clean failure history, so earlier crashes do not bring the
  // new engine closer to giving up.
  crash_times_.clear();
  crash_streak_ = 0;
  restart_attempt_ = 0;
  last_error_.reset();
  stopping_ = false;
  ready_.reset();
  ready_fs_token_.reset();
  spawn_child();
}

asio::awaitable<void> Actor::on_stop(const msg::Stop& m) {
  // After the application's own exit no Start, Restart or Respawn may launch
  // an engine that nobody would stop; any other stop can be undone by Start
  // or Restart.
  if (m.final) closed_ = true;
  // Set before the wait and kept after Idle until the next Start or Restart, so an exit report
  // that is handled late is not counted as a crash.
  stopping_ = true;
  set_state(EngineState::Stopping);
  ready_.reset();
  // Without a child, as with an attached engine, nothing is signalled and only the connection and
  // tokens are dropped.
  if (auto child = std::move(child_)) {
    child->term();
    // The process gets stop_term_wait to end by itself; only then is it killed, with a second
    // bounded wait.
    if (!co_await child->wait_for_exit(t_.stop_term_wait)) {
      child->kill();
      co_await child->wait_for_exit(t_.stop_kill_wait);
    }
  }
  ready_fs_token_.reset();
  engine_token_.reset();
  fs_token_.reset();
  set_state(EngineState::Idle);
  m.reply->set(true);
}

void Actor::spawn_child() {
  // Raised before the old process is killed, so its exit report carries an older generation and is
  // ignored.
  ++generation_;
  set_state(EngineState::Spawning);
  // An engine that failed a probe or token check may still be running; it is ended here, before
  // its replacement starts.
  if (auto old = std::move(child_)) old->kill();
  engine_token_ = fx_.new_token();
  fs_token_ = fx_.new_token();
  // Cleared so that no probe goes to the old address and an expired budget can tell a missing port
  // from a slow warm-up.
  base_url_.reset();
  auto launched = fx_.launch(generation_, *engine_token_, *fs_token_);
  if (auto* err = std::get_if<LaunchError>(&launched)) {
    switch (err->kind) {
      case LaunchError::Kind::ResourceDir:
        // A missing resource folder or bundle fails at once, without a retry; a failed spawn goes
        // through handle_failure and its backoff.
        fail("cannot resolve resource dir: " + err->detail);
        return;
      case LaunchError::Kind::NotBundled:
        logger()->error(
            "[engine] the engine is missing under {}: the application was packaged without it; the packaging step "
            "must place the engine under the resources",
            err->detail);
        fail(reason::kNotBundled);
        return;
      case LaunchError::Kind::Spawn: {
        std::string message = err->not_found ? reason::kNotFound : "engine failed to launch: " + err->detail;
        logger()->error("[engine] failed to spawn: {}", message);
        handle_failure(generation_, message);
        return;
      }
    }
  }
  set_state(EngineState::Starting);
  child_ = std::move(std::get<std::unique_ptr<EngineProcess>>(launched));
  startup_deadline_ = fx_.now() + t_.startup_budget;
  fx_.post_after(t_.startup_budget, msg::StartupBudgetExpired{generation_});
}

void Actor::on_handshake(uint64_t generation, uint16_t port) {
  base_url_ = "http://127.0.0.1:" + std::to_string(port);
  logger()->info("[engine] handshake: serving at {}", *base_url_);
  // The first probe goes out at once; first_probe_gap is the wait before the second one.
  on_startup_probe(generation, static_cast<uint64_t>(t_.first_probe_gap.count()));
}

void Actor::on_child_exited(uint64_t generation, std::optional<int32_t> code) {
  if (generation != generation_) {
    logger()->info("[engine] superseded process (gen {}) exited with code {}; ignored", generation, code_debug(code));
    return;
  }
  logger()->info("[engine] process exited with code {}", code_debug(code));
  // The process has ended, so its handle is released first, even during a stop.
  child_.reset();
  if (stopping_) return;
  ready_.reset();
  handle_failure(generation, "engine crashed (exit " + code_text(code) + ")");
}

void Actor::on_startup_probe(uint64_t generation, uint64_t delay_ms) {
  fx_.probe_health(*base_url_, [generation, delay_ms](ProbeResult r) -> ActorMsg {
    return msg::StartupProbeResult{generation, delay_ms, r.reachable, r.ready};
  });
}

void Actor::on_startup_probe_result(const msg::StartupProbeResult& m) {
  if (m.reachable && m.ready) {
    if (validate_at_startup(fx_)) {
      uint64_t generation = m.generation;
      // Being healthy is not enough: the engine becomes ready only when the answer to this check
      // arrives without an error.
      fx_.validate_token(base_url_.value_or(""), engine_token_.value_or(""),
                         [generation](Outcome o) -> ActorMsg { return msg::ValidationResult{generation, o}; });
    } else {
      mark_ready();
    }
    return;
  }
  // An answer that is not yet ready shows the engine is up and moves it to Warming; an unreachable
  // one leaves the state as it is.
  if (m.reachable && (state_ == EngineState::Spawning || state_ == EngineState::Starting)) {
    set_state(EngineState::Warming);
  }
  // Checked here as well as by the timer, so probing ends at the deadline whichever message is
  // handled first.
  if (startup_deadline_ && fx_.now() >= *startup_deadline_) {
    on_startup_budget_expired(m.generation);
    return;
  }
  fx_.post_after(milliseconds(m.delay_ms),
                 msg::StartupProbe{m.generation, next_gap(m.delay_ms, static_cast<uint64_t>(t_.max_probe_gap.count()))});
}

void Actor::on_validation_result(const msg::ValidationResult& m) {
  if (!m.error) {
    mark_ready();
  } else {
    handle_failure(m.generation, *m.error);
  }
}

void Actor::on_external_attach_result(const msg::ExternalAttachResult& m) {
  if (m.error) {
    // A failed attach is final, with no backoff, since there is no process here to launch again.
    fail(*m.error);
    return;
  }
  set_ready(ReadyInfo{base_url_.value_or(""), engine_token_.value_or("")}, fs_token_);
  liveness_failures_ = 0;
  ++liveness_tick_;
  schedule_liveness_probe(m.generation, liveness_tick_);
}

void Actor::on_startup_budget_expired(uint64_t generation) {
  // The timer is not cancelled when the engine becomes ready, so its message can still arrive with
  // the current generation and must then do nothing.
  if (state_ != EngineState::Spawning && state_ != EngineState::Starting && state_ != EngineState::Warming) return;
  handle_failure(generation, base_url_ ? reason::kWarmUp : reason::kNoPort);
}

void Actor::mark_ready() {
  set_ready(ReadyInfo{base_url_.value_or(""), engine_token_.value_or("")}, fs_token_);
  liveness_failures_ = 0;
  // The new tick retires any older chain. Each probe is scheduled only after the previous result,
  // so a single chain runs at a time.
  ++liveness_tick_;
  schedule_liveness_probe(generation_, liveness_tick_);
}

void Actor::schedule_liveness_probe(uint64_t generation, uint64_t tick) {
  fx_.post_after(t_.liveness_interval, msg::LivenessProbe{generation, tick});
}

void Actor::on_liveness_probe(uint64_t generation, uint64_t tick) {
  fx_.probe_health(*base_url_, [generation, tick](ProbeResult r) -> ActorMsg {
    return msg::LivenessProbeResult{generation, tick, r.reachable, r.ready};
  });
}

void Actor::on_liveness_probe_result(const msg::LivenessProbeResult& m) {
  if (m.reachable) {
    liveness_failures_ = 0;
    if (m.ready && state_ == EngineState::Degraded) {
      // Degrading cleared ready_ but left ready_fs_token_, so the same token is put back.
      set_ready(ReadyInfo{base_url_.value_or(""), engine_token_.value_or("")}, ready_fs_token_);
    } else if (!m.ready && state_ == EngineState::Ready) {
      ready_.reset();
      set_state(EngineState::Degraded);
    }
  } else if (++liveness_failures_ >= kLivenessMisses) {
    // Only misses in a row count, because a reachable answer sets the counter to zero. At the
    // limit this chain ends without a new probe.
    ready_.reset();
    if (external_) {
      set_state(EngineState::Reconnecting);
    } else {
      handle_failure(m.generation, reason::kStoppedResponding);
    }
    return;
  }
  schedule_liveness_probe(m.generation, m.tick);
}

void Actor::handle_failure(uint64_t generation, const std::string& message) {
  if (generation != generation_ || stopping_) return;
  // One launch fails once: a crash that follows a failed token check (or
  // the reverse) must not count the same engine twice.
  if (state_ == EngineState::Restarting) return;
  ready_.reset();
  set_state(EngineState::Restarting);
  ++crash_streak_;
  auto now = fx_.now();
  crash_times_.push_back(now);
  while (!crash_times_.empty() && now - crash_times_.front() > t_.crash_window) crash_times_.pop_front();
  // The two limits catch different patterns: the window counts failures close together even if the
  // engine was ready in between, the streak counts launches that never became ready, however far
  // apart.
  if (crash_times_.size() >= kCrashesInWindow || crash_streak_ >= kCrashStreak) {
    fail(describe_failure(crash_times_.size(), message));
    return;
  }
  const uint64_t base = static_cast<uint64_t>(t_.backoff_base.count());
  uint64_t cap = static_cast<uint64_t>(t_.backoff_cap.count());
  // Shifting a 64-bit value by 64 or more is undefined, so from there on the plain cap applies.
  if (restart_attempt_ < 64) {
    uint64_t factor = uint64_t{1} << restart_attempt_;
    // The division tests for overflow before multiplying. With a base of 500, a cap of 30000 and
    // attempt 3, the factor is 8 and the ceiling 4000.
    if (base == 0 || factor <= std::numeric_limits<uint64_t>::max() / base) cap = std::min(cap, base * factor);
  }
  // Keeps the top 53 bits, which a double holds exactly, and scales them to a value from 0 up to
  // but not including 1. At 0.5 a ceiling of 4000 gives a wait of 2000.
  double u = static_cast<double>(fx_.random_u64() >> 11) * 0x1.0p-53;
  auto wait = static_cast<uint64_t>(u * static_cast<double>(cap));
  ++restart_attempt_;
  // Carries the failed launch's generation, so a Restart in the meantime makes it stale, and a
  // Stop takes the actor out of Restarting.
  fx_.post_after(milliseconds(wait), msg::Respawn{generation});
}

}  // namespace oskel::supervisor
