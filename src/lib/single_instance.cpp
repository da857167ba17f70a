#include "lib/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "lib/json.hpp"

namespace oskel {

namespace fs = std::filesystem;

namespace {

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

bool write_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Sends the hand-over and waits for the instance's one-byte acknowledgement.
bool hand_over(const fs::path& socket_path, const std::vector<std::string>& args, const std::string& cwd) {
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    json msg = {{"args", args}, {"cwd", cwd}};
    if (write_all(fd, dump_json(msg) + "\n")) {
      ::shutdown(fd, SHUT_WR);
      pollfd p{fd, POLLIN, 0};
      char ack = 0;
      ok = ::poll(&p, 1, 2000) == 1 && ::recv(fd, &ack, 1, 0) == 1;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::acquire(const fs::path& dir, const std::vector<std::string>& args,
                                                        const std::string& cwd) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  fs::path lock_path = dir / "instance.lock";
  fs::path socket_path = dir / "instance.sock";

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd >= 0 && ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Another instance holds the lock. It may still be starting: retry briefly.
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (hand_over(socket_path, args, cwd)) {
        ::close(lock_fd);
        return nullptr;
      }
      if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) break;
      ::usleep(100 * 1000);
    }
  }

  // This launch is the instance. A socket left by a crashed run is stale.
  ::unlink(socket_path.c_str());
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  if (listen_fd >= 0 && fill_address(socket_path, addr) &&
      (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd, 8) != 0)) {
    ::close(listen_fd);
    listen_fd = -1;
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd, socket_path));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
  stopping_ = true;
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstance::listen(Handler handler) {
  if (listen_fd_ < 0) return;
  handler_ = std::move(handler);
  thread_ = std::thread([this] { serve(); });
}

void SingleInstance::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string data;
    char buf[4096];
    pollfd c{fd, POLLIN, 0};
    while (data.size() < 1 << 20 && ::poll(&c, 1, 1000) == 1) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    json msg = json::parse(data, nullptr, false);
    std::vector<std::string> args;
    std::string cwd;
    if (msg.is_object()) {
      if (msg.contains("args") && msg["args"].is_array())
        for (const auto& a : msg["args"])
          if (a.is_string()) args.push_back(a.get<std::string>());
      if (msg.contains("cwd") && msg["cwd"].is_string()) cwd = msg["cwd"].get<std::string>();
    }
    ::send(fd, "1", 1, MSG_NOSIGNAL);
    ::close(fd);
    if (handler_) handler_(std::move(args), std::move(cwd));
  }
}

}  // namespace oskel
