#pragma once
// The handle to the engine supervisor: a bounded mailbox (256) in front of
// one task that alone owns the engine process, its address and its tokens.
// Every operation posts a message (waiting for room) and, for queries,
// awaits a one-shot reply.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/app.hpp"
#include "core/lifecycle.hpp"
#include "supervisor/engine_status.hpp"
#include "supervisor/messages.hpp"
#include "supervisor/timings.hpp"

namespace oskel::supervisor {

struct SupervisorOptions {
  Timings timings;
  /// Where the engine folder is looked up; default: the application's
  /// resource folder.
  std::optional<std::filesystem::path> resource_dir;
};

/// The usable engine's connection as the actor last published it: a copy
/// the request path reads under its own lock, so a request does not wait
/// on the actor's mailbox. The actor's state itself stays the actor's.
class PublishedConnection {
 public:
  void set(std::optional<FsConnection> connection);
  std::shared_ptr<const FsConnection> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const FsConnection> connection_;
};

class Supervisor : public EngineStopper, public std::enable_shared_from_this<Supervisor> {
 public:
  /// Starts the actor task; does not launch the engine.
  static std::shared_ptr<Supervisor> spawn(App& app, SupervisorOptions options = {});

  /// Asks the actor to launch or attach; returns at once.
  void start();
  /// Posts Restart (ignored in attach mode).
  asio::awaitable<void> restart();
  /// The usable engine's address and token, none while there is none.
  asio::awaitable<std::optional<EngineConnection>> connection();
  /// The last status emitted; none before the first.
  asio::awaitable<std::optional<EngineStatus>> status();
  /// The published connection when there is one; otherwise asks at once
  /// and then every poll interval until `limit` has passed.
  asio::awaitable<std::optional<FsConnection>> wait_for_fs_connection(milliseconds limit);
  /// The stop sequence: terminate, wait, kill, wait; then replies. A later
  /// start or restart launches again.
  asio::awaitable<void> shutdown();
  /// The same at the application's exit, after which nothing launches.
  asio::awaitable<void> shutdown_for_exit() override;

  const Timings& timings() const { return timings_; }

  Supervisor(std::shared_ptr<Mailbox> mailbox, Timings timings, std::shared_ptr<PublishedConnection> published)
      : mailbox_(std::move(mailbox)), timings_(timings), published_(std::move(published)) {}

 private:
  asio::awaitable<bool> post(ActorMsg message);
  std::shared_ptr<Mailbox> mailbox_;
  Timings timings_;
  std::shared_ptr<PublishedConnection> published_;
};

/// Creates the supervisor, registers it (as Supervisor and as the exit
/// path's EngineStopper) and asks it to start. Part of the start-up hook.
void install_supervisor(App& app, SupervisorOptions options = {});

}  // namespace oskel::supervisor
