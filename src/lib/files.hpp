#pragma once
// Small file-system pieces every concern uses: an owned descriptor, the
// "text (os error N)" form of an errno, and one bounded whole-file read.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace oskel {

/// "No such file or directory (os error 2)": the form every message that ends
/// with an operating-system error uses.
std::string os_error_text(int err);
/// The same for an error code of the system; other codes give their message.
std::string os_error_text(const std::error_code& ec);

/// Writes all of `data`, retrying short writes and interruptions; a socket is
/// written without raising SIGPIPE. 0, or the errno that stopped it.
int write_all(int fd, std::string_view data);

/// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

/// Which file an entry was: its device and inode.
struct FileIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// Opens `path` for reading at the moment of use, never through a link in
/// its last component (a NUL in the path names no file), and only when it is
/// still the file `expected` names. The errno of a failed open, or ESTALE
/// when the file is another one now.
int open_identified(const std::filesystem::path& path, FileIdentity expected, Fd& out);

enum class ReadStatus { Ok, Failed, NotRegular, TooLarge };

struct ReadOutcome {
  ReadStatus status = ReadStatus::Ok;
  int error = 0;  // errno, with Failed
};

/// Reads a whole file into `out`, sized by what fstat saw and grown only if
/// the file grows meanwhile; never more than `limit` + 1 bytes are read, so
/// a file past `limit` is TooLarge however it got there. Opening never waits
/// (a FIFO without a writer). With `regular_only`, anything but a regular
/// file is NotRegular before a byte is read.
ReadOutcome read_fd_bounded(int fd, std::string& out, size_t limit, bool regular_only = true);
ReadOutcome read_file_bounded(const std::filesystem::path& path, std::string& out,
                              size_t limit = std::numeric_limits<size_t>::max() - 1, bool regular_only = true);

}  // namespace oskel
