#pragma once
// One running instance per user: the first launch holds a lock and listens on
// a Unix socket in the runtime folder; a later launch hands over its
// arguments and working directory there and exits. A launch never becomes a
// second instance: one that cannot hand over while the lock is held ends.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace oskel {

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  struct Timing {
    /// Hand-overs tried while another launch holds the lock (it may still be
    /// starting and not yet listening), with this gap between them.
    int attempts = 20;
    std::chrono::milliseconds gap{100};
    /// How long the running instance has to acknowledge one hand-over.
    std::chrono::milliseconds ack_wait{2000};
  };

  /// What a launch is to do.
  struct Acquired {
    enum class Outcome {
      Instance,   // run as the instance; `instance` is set
      HandedOver, // another instance took the hand-over: exit with status 0
      Failed,     // neither: exit, after printing `message`
    };
    Outcome outcome = Outcome::Failed;
    std::unique_ptr<SingleInstance> instance;
    std::string message;
  };

  static Acquired acquire(const std::filesystem::path& dir, const std::vector<std::string>& args,
                          const std::string& cwd, Timing timing);
  static Acquired acquire(const std::filesystem::path& dir, const std::vector<std::string>& args,
                          const std::string& cwd) {
    return acquire(dir, args, cwd, Timing{});
  }
  ~SingleInstance();

  /// Starts accepting hand-overs; `handler` runs on a listener thread.
  void listen(Handler handler);

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  void serve();

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  Handler handler_;
  std::atomic_bool stopping_{false};
  std::thread thread_;
};

}  // namespace oskel
