/*
 * Decides by a file lock which launch is the instance, and carries later launches' arguments to it
 * over a Unix socket. acquire() either wins the lock and binds the socket, or sends its arguments
 * as JSON through hand_over() and waits for one byte back. On the winner, listen() starts a thread
 * in which serve() reads one connection at a time, acknowledges it and calls the handler. The
 * object owns lock, socket and thread until its destructor releases them in order.
 */
#include "lib/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/files.hpp"
#include "lib/json.hpp"

namespace oskel {

namespace fs = std::filesystem;

namespace {

using Outcome = SingleInstance::Acquired::Outcome;

SingleInstance::Acquired failed(std::string message) { return {Outcome::Failed, nullptr, std::move(message)}; }

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The path needs room for its ending NUL: with Linux's 108-byte sun_path, 107 bytes fit and 108
  // do not.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// Sends the hand-over and waits for the instance's one-byte acknowledgement.
bool hand_over(const sockaddr_un& addr, const std::vector<std::string>& args, const std::string& cwd,
               std::chrono::milliseconds ack_wait) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  json msg = {{"args", args}, {"cwd", cwd}};
  // The shutdown after this write gives serve() its end of input; without it the reader would wait
  // out its one-second poll before answering.
  if (write_all(fd.get(), dump_json(msg) + "\n") != 0) return false;
  ::shutdown(fd.get(), SHUT_WR);
  pollfd p{fd.get(), POLLIN, 0};
  char ack = 0;
  // poll also returns 1 when the other side hangs up; recv then yields 0, which counts as no
  // acknowledgement.
  return ::poll(&p, 1, static_cast<int>(ack_wait.count())) == 1 && ::recv(fd.get(), &ack, 1, 0) == 1;
}

}  // namespace

SingleInstance::Acquired SingleInstance::acquire(const fs::path& dir, const std::vector<std::string>& args,
                                                 const std::string& cwd, Timing timing) {
  const fs::path lock_path = dir / "instance.lock";
  const fs::path socket_path = dir / "instance.sock";
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) {
    return failed("the runtime folder's path is too long for the instance socket " + socket_path.string() + " (" +
                  std::to_string(socket_path.native().size()) + " bytes, at most " +
                  std::to_string(sizeof addr.sun_path - 1) + "); set XDG_RUNTIME_DIR to a shorter folder");
  }
  std::error_code ec;
  // The error code is not looked at here; a folder that could not be made shows up as a failed
  // open of the lock file.
  fs::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);

  // A flock belongs to the open file, so close-on-exec keeps an exec'd child from holding it after
  // we end. The file itself is never deleted: otherwise two launches could lock two different
  // files of the same name.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid()) return failed("cannot open the instance lock " + lock_path.string() + ": " + os_error_text(errno));
  auto try_lock = [&]() -> int { return ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno; };
  int err = try_lock();
  // Another launch holds the lock; it may still be starting and not yet
  // listening, so try a while. It may also end meanwhile and free the lock.
  for (int attempt = 0; err == EWOULDBLOCK && attempt < timing.attempts; ++attempt) {
    // With the default Timing and nobody listening, 20 tries with 100 ms gaps take about 2 s; each
    // unanswered hand-over can add up to ack_wait.
    if (hand_over(addr, args, cwd, timing.ack_wait)) return {Outcome::HandedOver, nullptr, {}};
    ::usleep(static_cast<useconds_t>(timing.gap.count()) * 1000);
    err = try_lock();
  }
  if (err == EWOULDBLOCK) {
    return failed("another instance holds " + lock_path.string() + " but does not answer at " +
                  socket_path.string() + "; this launch ends");
  }
  if (err != 0) return failed("cannot lock " + lock_path.string() + ": " + os_error_text(err));

  // The lock is ours: a socket found there was left by a run that has ended.
  ::unlink(socket_path.c_str());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Connections queue from here on, so a launch that arrives before listen() has started the
  // thread waits for its acknowledgement instead of being refused.
  if (!listener.valid() || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    return failed("cannot listen for later launches at " + socket_path.string() + ": " + os_error_text(errno));
  }
  return {Outcome::Instance,
          std::unique_ptr<SingleInstance>(new SingleInstance(lock.release(), listener.release(), socket_path)),
          {}};
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

// The order matters. The flag and the shutdown wake and end serve(), and the join comes before
// close so the thread never polls a reused descriptor number. The socket file goes before the lock
// is released, or it could be the next instance's file that is deleted. Must not run on the
// listener thread, which cannot join itself.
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

// Call at most once: assigning over a running std::thread ends the program. The handler is stored
// before the thread starts, so serve() reads it without a lock.
void SingleInstance::listen(Handler handler) {
  if (listen_fd_ < 0) return;
  handler_ = std::move(handler);
  thread_ = std::thread([this] { serve(); });
}

void SingleInstance::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 500 ms limit makes the loop look at stopping_ again even when no launch connects.
    if (::poll(&p, 1, 500) <= 0) continue;
    Fd fd(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.valid()) continue;
    std::string data;
    char buf[4096];
    pollfd c{fd.get(), POLLIN, 0};
    // The size is tested before each read, so data may pass 1 MiB by up to 4095 bytes. A sender
    // silent for one second ends the read, and what has arrived is parsed.
    while (data.size() < 1 << 20 && ::poll(&c, 1, 1000) == 1) {
      ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    // With exceptions off, bad JSON gives a discarded value that is no object; args and cwd stay
    // empty and the handler still runs.
    json msg = json::parse(data, nullptr, false);
    std::vector<std::string> args;
    std::string cwd;
    if (msg.is_object()) {
      if (msg.contains("args") && msg["args"].is_array())
        for (const auto& a : msg["args"])
          if (a.is_string()) args.push_back(a.get<std::string>());
      if (msg.contains("cwd") && msg["cwd"].is_string()) cwd = msg["cwd"].get<std::string>();
    }
    ::send(fd.get(), "1", 1, MSG_NOSIGNAL);
    // Acknowledged and closed before the handler runs, so a slow handler does not use up this
    // launch's ack_wait.
    fd.reset();
    if (handler_) handler_(std::move(args), std::move(cwd));
  }
}

}  // namespace oskel
