/*
 * Connects the rest of the program to one actor task through a bounded mailbox. Supervisor methods
 * post messages and, for queries, await a one-shot reply; the actor handles them one at a time and
 * acts on the world through RealEffects. Child exits, timers and probes run as separate coroutines
 * that report back as further messages, so they never touch the actor's state directly. Usable
 * connections also go into a PublishedConnection, which requests read without the mailbox.
 */
#include "supervisor/supervisor.hpp"

#include <openssl/rand.h>
#include <stdlib.h>

#include <asio/experimental/as_tuple.hpp>
#include <random>

#include "lib/log.hpp"
#include "lib/paths.hpp"
#include "lib/process.hpp"
#include "lib/text.hpp"
#include "supervisor/actor.hpp"
#include "supervisor/handshake.hpp"
#include "supervisor/probes.hpp"

namespace oskel::supervisor {

namespace fs = std::filesystem;
using asio::experimental::as_tuple;

namespace {

auto logger() { return logging::get("oskel_desktop_lib::supervisor"); }

// Takes the mailbox by shared pointer because detached callers do not wait for the send to end;
// when the mailbox is full, the coroutine waits here for room.
asio::awaitable<void> send_msg(std::shared_ptr<Mailbox> mailbox, ActorMsg message) {
  // A closed mailbox drops the message without an error.
  co_await mailbox->async_send(asio::error_code{}, std::move(message), as_tuple(asio::use_awaitable));
}

// Nothing can call this message back once it is scheduled. A timer that outlives its launch still
// delivers, and the generation in the message lets the actor drop it as stale.
asio::awaitable<void> send_after(std::shared_ptr<Mailbox> mailbox, milliseconds delay, ActorMsg message) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, delay);
  co_await timer.async_wait(as_tuple(asio::use_awaitable));
  co_await mailbox->async_send(asio::error_code{}, std::move(message), as_tuple(asio::use_awaitable));
}

class ChildProcess final : public EngineProcess {
 public:
  explicit ChildProcess(std::unique_ptr<process::ChildHandle> h) : h_(std::move(h)) {}
  void term() override { h_->terminate(); }
  void kill() override { h_->kill(); }
  asio::awaitable<bool> wait_for_exit(milliseconds limit) override { return h_->wait_for(limit); }

 private:
  std::unique_ptr<process::ChildHandle> h_;
};

asio::awaitable<void> watch_exit(asio::awaitable<process::ExitStatus> exited, std::shared_ptr<Mailbox> mailbox,
                                 uint64_t generation) {
  process::ExitStatus st = co_await std::move(exited);
  std::optional<int32_t> code;
  // Keeps the low byte only: -1 becomes 255 and 256 becomes 0. With no exit code the field stays
  // empty.
  if (st.exit_code) code = *st.exit_code & 0xff;
  co_await mailbox->async_send(asio::error_code{}, ActorMsg(msg::ChildExited{generation, code}),
                               as_tuple(asio::use_awaitable));
}

/// The world as the running application has it.
class RealEffects final : public Effects {
 public:
  RealEffects(App& app, std::shared_ptr<Mailbox> mailbox, SupervisorOptions options,
              std::shared_ptr<PublishedConnection> published)
      : app_(app),
        mailbox_(std::move(mailbox)),
        options_(std::move(options)),
        probes_(engine::shared_engine_client(app.executor())),
        published_(std::move(published)) {}

  void publish_connection(std::optional<FsConnection> connection) override { published_->set(std::move(connection)); }

  void emit(const EngineStatus& status) override { app_.emit("engine:status", status.to_json()); }

  Clock::time_point now() override { return Clock::now(); }

  uint64_t random_u64() override {
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return gen();
  }

  std::string new_token() override {
    // 24 bytes are 192 random bits, written as 48 hex characters.
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
      // The CSPRNG of the kernel as a fallback; never a weak generator.
      std::random_device rd;
      for (auto& b : bytes) b = static_cast<unsigned char>(rd());
    }
    return hex_encode(std::span<const unsigned char>(bytes, sizeof bytes));
  }

  std::optional<std::string> env(const char* name) override {
    const char* v = ::getenv(name);
    if (!v) return std::nullopt;
    std::string s(v);
    if (utf8_lossy(s) != s) return std::nullopt;  // not valid text counts as unset
    return s;
  }

  // Starts the bundled engine and wires its output and exit to the mailbox. A missing resource
  // folder, a missing bundle or a failed spawn comes back as a LaunchError. Success means only
  // that the process was started: its port arrives later as a Handshake message and its end as
  // ChildExited, both stamped with this generation.
  LaunchResult launch(uint64_t generation, const std::string& engine_token, const std::string& fs_token) override {
    fs::path res;
    try {
      res = options_.resource_dir ? *options_.resource_dir : resource_dir();
    } catch (const std::exception& e) {
      return LaunchError{LaunchError::Kind::ResourceDir, e.what()};
    }
    const fs::path engine_dir = res / "engine";
    const fs::path python = engine_dir / "python" / "bin" / "python3.11";
    const fs::path executable = engine_dir / "oskel-engine";
    // symlink_status does not follow links, so a dangling link counts as present; a path that
    // cannot be examined counts as absent, because the error code overload does not throw.
    auto present = [](const fs::path& p) {
      std::error_code ec;
      return fs::exists(fs::symlink_status(p, ec));
    };
    process::Spec spec;
    // The bundled Python wins when both layouts are there; the single executable is the second
    // choice.
    if (present(python)) {
      spec.program = python.string();
      spec.args = {"-m", "oskel_engine"};
      spec.env["PYTHONPATH"] = (engine_dir / "pylib").string();
      spec.env["PYTHONDONTWRITEBYTECODE"] = "1";
    } else if (present(executable)) {
      spec.program = executable.string();
    } else {
      return LaunchError{LaunchError::Kind::NotBundled, engine_dir.string()};
    }
    spec.env["OSKEL_ENGINE_HOST"] = "127.0.0.1";
    // Port 0 leaves the choice to the system, so launches do not collide on a fixed port; the
    // handshake line tells which one was given.
    spec.env["OSKEL_ENGINE_PORT"] = "0";
    spec.env["OSKEL_ENGINE_TOKEN"] = engine_token;
    spec.env["OSKEL_FS_TOKEN"] = fs_token;
    const char* catalogs = ::getenv("OSKEL_ENABLE_NETWORK_CATALOGS");
    // A value already in the environment wins, even an empty one; "1" applies only when the
    // variable is unset.
    spec.env["OSKEL_ENABLE_NETWORK_CATALOGS"] = catalogs ? catalogs : "1";
    spec.env["OSKEL_EMBEDDING_ONNX_PATH"] = (res / "models/embedding/multilingual-e5-large-int8.onnx").string();
    spec.env["OSKEL_DOCLAYOUT_ONNX_PATH"] = (res / "models/layout/pp_doclayout_l.onnx").string();

    // Shared, so that copies of the sink see the same taken flag; a new reader per launch lets
    // each engine announce itself once.
    auto reader = std::make_shared<HandshakeReader>();
    auto ex = app_.executor();
    auto mailbox = mailbox_;
    auto engine_log = logging::get("engine");
    auto sink = [reader, mailbox, ex, generation, engine_log](process::Stream stream, const std::string& line) {
      // Standard output carries the handshake; everything else is logged.
      if (stream == process::Stream::Out) {
        if (auto port = reader->take(line)) {
          // The sink is a plain callback and cannot wait for room in the mailbox, so the send runs
          // as its own coroutine.
          asio::co_spawn(ex, send_msg(mailbox, msg::Handshake{generation, *port}), asio::detached);
          return;
        }
        // A handshake taken without a valid port has already been logged as an error by take, so
        // it is not logged again.
        if (reader->taken_now()) return;
      }
      engine_log->info("{}", line);
    };
    auto started = process::ChildHandle::spawn(ex, std::move(spec), sink);
    if (auto* err = std::get_if<std::string>(&started)) {
      return LaunchError{LaunchError::Kind::Spawn, *err, process::is_not_found_error(*err)};
    }
    auto handle = std::move(std::get<std::unique_ptr<process::ChildHandle>>(started));
    auto exited = handle->wait();
    asio::co_spawn(ex, watch_exit(std::move(exited), mailbox_, generation), asio::detached);
    return std::unique_ptr<EngineProcess>(new ChildProcess(std::move(handle)));
  }

  void post_after(milliseconds delay, ActorMsg message) override {
    asio::co_spawn(app_.executor(), send_after(mailbox_, delay, std::move(message)), asio::detached);
  }

  // The caller's make function turns the result into a message, so it can carry the generation or
  // tick for which the probe was started.
  void probe_health(std::string base_url, std::function<ActorMsg(ProbeResult)> make) override {
    asio::co_spawn(app_.executor(), run_probe(this, std::move(base_url), std::move(make)), asio::detached);
  }

  void validate_token(std::string base_url, std::string token, std::function<ActorMsg(Outcome)> make) override {
    asio::co_spawn(app_.executor(), run_validation(this, std::move(base_url), std::move(token), std::move(make)),
                   asio::detached);
  }

  void attach(uint64_t generation, std::string base_url, std::string token) override {
    asio::co_spawn(app_.executor(), run_attach(this, generation, std::move(base_url), std::move(token)),
                   asio::detached);
  }

 private:
  // `self` outlives every task: the effects live as long as the actor task,
  // which lives as long as the runtime.
  static asio::awaitable<void> run_probe(RealEffects* self, std::string base_url,
                                         std::function<ActorMsg(ProbeResult)> make) {
    auto pending = health_probe(self->probes_, std::move(base_url), self->options_.timings.probe_timeout);
    ProbeResult r = co_await std::move(pending);
    co_await self->mailbox_->async_send(asio::error_code{}, make(r), as_tuple(asio::use_awaitable));
  }

  static asio::awaitable<void> run_validation(RealEffects* self, std::string base_url, std::string token,
                                              std::function<ActorMsg(Outcome)> make) {
    auto pending = validate_engine_token(self->probes_, std::move(base_url), std::move(token),
                                         self->options_.timings.probe_timeout);
    Outcome o = co_await std::move(pending);
    co_await self->mailbox_->async_send(asio::error_code{}, make(o), as_tuple(asio::use_awaitable));
  }

  static asio::awaitable<void> run_attach(RealEffects* self, uint64_t generation, std::string base_url,
                                          std::string token) {
    auto pending = attach_outcome(self, base_url, token);
    Outcome result = co_await std::move(pending);
    ActorMsg message(msg::ExternalAttachResult{generation, result});
    auto sending = self->mailbox_->async_send(asio::error_code{}, std::move(message), as_tuple(asio::use_awaitable));
    co_await std::move(sending);
  }

  /// Probes until the engine answers (then checks its token) or the budget ends.
  static asio::awaitable<Outcome> attach_outcome(RealEffects* self, std::string base_url, std::string token) {
    const Timings t = self->options_.timings;
    auto ex = co_await asio::this_coro::executor;
    auto deadline = Clock::now() + t.attach_budget;
    auto delay = t.attach_first_gap;
    for (;;) {
      // Tested only between rounds: a zero budget gives up without a probe, while a probe or token
      // check begun in time may finish past the deadline.
      if (Clock::now() >= deadline) co_return Outcome(std::string(reason::kNotReady));
      auto probing = health_probe(self->probes_, base_url, t.probe_timeout);
      ProbeResult r = co_await std::move(probing);
      // Reachable is enough here; an engine that answers but is not ready still has its token
      // checked. That verdict is final, so a rejected token ends the loop at once.
      if (r.reachable) {
        logger()->info("[engine] healthy at {}", base_url);
        auto checking = validate_engine_token(self->probes_, base_url, token, t.probe_timeout);
        Outcome checked = co_await std::move(checking);
        co_return checked;
      }
      asio::steady_timer timer(ex, delay);
      auto sleeping = timer.async_wait(as_tuple(asio::use_awaitable));
      co_await std::move(sleeping);
      // Each gap grows by half, in whole milliseconds, up to the cap: a first gap of 100 would be
      // followed by 150, 225 and 337.
      delay = std::min(t.attach_max_gap, milliseconds(delay.count() * 3 / 2));
    }
  }

  App& app_;
  std::shared_ptr<Mailbox> mailbox_;
  SupervisorOptions options_;
  engine::HttpClient& probes_;
  std::shared_ptr<PublishedConnection> published_;
};

// Owns the effects and the actor for as long as messages arrive. Each message is handled to its
// end before the next is received, so a long stop sequence holds later messages in the mailbox.
asio::awaitable<void> actor_run_loop(std::unique_ptr<RealEffects> effects, std::unique_ptr<Actor> actor,
                                     std::shared_ptr<Mailbox> mailbox) {
  for (;;) {
    // GCC 12: no structured bindings of a co_await (lib/coroutines.hpp, rule 1).
    std::tuple<asio::error_code, ActorMsg> received =
        co_await mailbox->async_receive(as_tuple(asio::use_awaitable));
    if (std::get<0>(received)) break;
    try {
      auto handling = actor->handle(std::move(std::get<1>(received)));
      co_await std::move(handling);
    } catch (const std::exception& e) {
      // One failed message is logged and the loop goes on; otherwise a single exception would end
      // supervision.
      logger()->error("[engine] supervisor message failed: {}", e.what());
    }
  }
  // The actor (and with it the engine process) goes before the effects it uses.
  actor.reset();
}

}  // namespace

std::shared_ptr<Supervisor> Supervisor::spawn(App& app, SupervisorOptions options) {
  auto mailbox = std::make_shared<Mailbox>(app.executor(), kMailboxCapacity);
  auto published = std::make_shared<PublishedConnection>();
  Timings timings = options.timings;
  auto effects = std::make_unique<RealEffects>(app, mailbox, std::move(options), published);
  // The actor is built on the object the unique_ptr points to, so moving the pointer into the loop
  // leaves that object in place.
  auto actor = std::make_unique<Actor>(*effects, timings);
  asio::co_spawn(app.executor(), actor_run_loop(std::move(effects), std::move(actor), mailbox), asio::detached);
  return std::make_shared<Supervisor>(mailbox, timings, std::move(published));
}

// The new snapshot is built before the lock is taken, to keep the locked part short. A reader
// holding the earlier pointer keeps an unchanged copy.
void PublishedConnection::set(std::optional<FsConnection> connection) {
  std::shared_ptr<const FsConnection> next;
  if (connection) next = std::make_shared<const FsConnection>(std::move(*connection));
  std::lock_guard lock(mutex_);
  connection_ = std::move(next);
}

std::shared_ptr<const FsConnection> PublishedConnection::get() const {
  std::lock_guard lock(mutex_);
  return connection_;
}

asio::awaitable<bool> Supervisor::post(ActorMsg message) {
  std::tuple<asio::error_code> sent =
      co_await mailbox_->async_send(asio::error_code{}, std::move(message), as_tuple(asio::use_awaitable));
  co_return !std::get<0>(sent);
}

void Supervisor::start() {
  asio::co_spawn(mailbox_->get_executor(), send_msg(mailbox_, msg::Start{}), asio::detached);
}

asio::awaitable<void> Supervisor::restart() { co_await post(msg::Restart{}); }

namespace {
// Fills in the reply slot of a message, posts it and awaits the answer. M needs a member named
// reply; other fields keep what the caller set, such as the final flag from shutdown_for_exit. A
// failed send gives T{}: none for the queries, false for Stop.
template <class T, class M>
asio::awaitable<T> ask(std::shared_ptr<Mailbox> mailbox, M message_template = {}) {
  auto reply = std::make_shared<OneShot<T>>(mailbox->get_executor());
  message_template.reply = reply;
  ActorMsg message(std::move(message_template));
  auto sending = mailbox->async_send(asio::error_code{}, std::move(message), as_tuple(asio::use_awaitable));
  std::tuple<asio::error_code> sent = co_await std::move(sending);
  if (std::get<0>(sent)) co_return T{};
  auto waiting = reply->wait();
  reply.reset();  // the actor holds the only other reference; dropping it answers nothing
  std::optional<T> got = co_await std::move(waiting);
  if (!got) co_return T{};
  co_return std::move(*got);
}
}  // namespace

asio::awaitable<std::optional<EngineConnection>> Supervisor::connection() {
  return ask<std::optional<EngineConnection>, msg::Connection>(mailbox_);
}

asio::awaitable<std::optional<EngineStatus>> Supervisor::status() {
  return ask<std::optional<EngineStatus>, msg::Status>(mailbox_);
}

asio::awaitable<std::optional<FsConnection>> Supervisor::wait_for_fs_connection(milliseconds limit) {
  // The usual case, a ready engine, costs no trip through the actor.
  if (auto published = published_->get()) co_return *published;
  // Copied before the first suspension, so the loop below does not touch the Supervisor again.
  auto mailbox = mailbox_;
  auto poll = timings_.connection_poll;
  auto deadline = Clock::now() + limit;
  for (;;) {
    auto asking = ask<std::optional<FsConnection>, msg::FsConnection>(mailbox);
    std::optional<FsConnection> c = co_await std::move(asking);
    if (c) co_return c;
    // Checked after asking, so a limit of zero still asks once. With a limit of 1000 ms, a 300 ms
    // poll and instant answers, it asks at 0, 300, 600, 900 and 1200 ms, then gives up.
    if (Clock::now() >= deadline) co_return std::nullopt;
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, poll);
    co_await timer.async_wait(as_tuple(asio::use_awaitable));
  }
}

// The reply's value is dropped: callers learn that the wait is over, not how the engine ended.
asio::awaitable<void> Supervisor::shutdown() {
  auto asking = ask<bool, msg::Stop>(mailbox_);
  co_await std::move(asking);
}

asio::awaitable<void> Supervisor::shutdown_for_exit() {
  msg::Stop final_stop;
  final_stop.final = true;
  auto asking = ask<bool, msg::Stop>(mailbox_, std::move(final_stop));
  co_await std::move(asking);
}

void install_supervisor(App& app, SupervisorOptions options) {
  auto sv = Supervisor::spawn(app, std::move(options));
  // One object registered under two types, before start posts the first message.
  app.manage<Supervisor>(sv);
  app.manage<EngineStopper>(sv);
  sv->start();
}

}  // namespace oskel::supervisor
