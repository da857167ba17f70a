#pragma once
// One running instance per user: the first launch holds a lock and listens on
// a Unix socket in the runtime folder; a later launch hands over its
// arguments and working directory there and exits.
#include <atomic>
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

  /// Null when another instance is running and took the hand-over (the caller
  /// then exits with status 0). When the lock cannot be taken and nobody
  /// answers, this launch becomes the instance.
  static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& dir,
                                                 const std::vector<std::string>& args, const std::string& cwd);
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
