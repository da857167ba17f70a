/*
 * Wraps the POSIX calls for opening, reading and writing so that failures come back as errno
 * values, which `os_error_text` turns into messages. Descriptors opened here sit in an `Fd`, so an
 * early return closes them.
 */
#include "lib/files.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace oskel {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

int write_all(int fd, std::string_view data) {
  // MSG_NOSIGNAL exists only for send, so send is tried first. ENOTSOCK switches to write for the
  // rest of the call; nothing was consumed, so the same bytes go out again.
  bool socket = true;
  while (!data.empty()) {
    ssize_t n = socket ? ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) : ::write(fd, data.data(), data.size());
    if (n < 0 && socket && errno == ENOTSOCK) {
      socket = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int open_identified(const std::filesystem::path& path, FileIdentity expected, Fd& out) {
  // c_str() would end at the NUL, and "a\0b" would open "a".
  if (path.native().find('\0') != std::string::npos) return ENOENT;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (!fd.valid()) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  // The identity comes from the open descriptor, not from the path, so replacing the entry after
  // the open changes nothing.
  if (FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} != expected) return ESTALE;
  out = std::move(fd);
  return 0;
}

ReadOutcome read_file_bounded(const std::filesystem::path& path, std::string& out, size_t limit, bool regular_only) {
  out.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return {ReadStatus::Failed, errno};
  return read_fd_bounded(fd.get(), out, limit, regular_only);
}

ReadOutcome read_fd_bounded(int fd, std::string& out, size_t limit, bool regular_only) {
  out.clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {ReadStatus::Failed, errno};
  if (regular_only && !S_ISREG(st.st_mode)) return {ReadStatus::NotRegular, 0};
  const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (size > limit) return {ReadStatus::TooLarge, 0};
  // One byte past the expected end tells a grown file from a finished one.
  out.resize(static_cast<size_t>(size) + 1);
  size_t got = 0;
  while (got <= limit) {
    // With limit 10 and a file that grows from 4 bytes, the buffer goes 5, 10, 11; the eleventh
    // byte ends the loop as TooLarge. `limit` + 1 must not overflow, hence the default of max - 1.
    if (got == out.size()) out.resize(std::min(out.size() * 2, limit + 1));
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      out.clear();
      return {ReadStatus::Failed, err};
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  if (got > limit) {
    out.clear();
    return {ReadStatus::TooLarge, 0};
  }
  return {};
}

}  // namespace oskel
