#include "dropped/read_dropped_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "dropped/dropped_paths.hpp"

namespace oskel::dropped {

namespace {

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Reply check_and_read(const DroppedPaths& registry, const std::string& path) {
  namespace fs = std::filesystem;
  // The system sees a path only up to its first NUL; such a text names no file.
  if (path.find('\0') != std::string::npos) return Reply::error(kFileNotFound);
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return Reply::error(kFileNotFound);
  if (!registry.contains(path) && !registry.contains(canonical.native())) return Reply::error(kNotDropped);
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0) return Reply::error(kFileNotFound);
  if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > kMaxDroppedFileBytes)
    return Reply::error(kNotReadable);
  auto result = read_bounded(canonical.native(), kMaxDroppedFileBytes);
  if (auto* err = std::get_if<ReadError>(&result)) return Reply::error(std::move(err->message));
  return Reply::bytes(std::move(std::get<std::string>(result)));
}

}  // namespace

std::variant<std::string, ReadError> read_bounded(const std::string& path, size_t limit) {
  // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return ReadError{kCannotRead + os_error(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ReadError{kCannotRead + os_error(errno)};
  if (!S_ISREG(st.st_mode)) return ReadError{kNotReadable};
  std::string data;
  data.resize(limit + 1);
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadError{kCannotRead + os_error(errno)};
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > limit) return ReadError{kNotReadable};
  data.resize(got);
  return data;
}

asio::awaitable<Reply> host_read_dropped_file(Call& call) {
  std::string path = call.str("path");
  auto registry = call.inject<DroppedPaths>("dropped");
  // The closure only borrows from this frame, which outlives the blocking
  // task: GCC 12 destroys a coroutine's by-value closure argument twice, so
  // one that owns a string or a shared_ptr would corrupt memory.
  Reply reply = co_await run_blocking(call.app().runtime(), [&] { return check_and_read(*registry, path); });
  co_return reply;
}

void register_dropped_commands(CommandTable& table) {
  table.add_async("host_read_dropped_file", host_read_dropped_file);
}

}  // namespace oskel::dropped
