#include "dropped/read_dropped_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <filesystem>

#include "dropped/dropped_paths.hpp"
#include "lib/files.hpp"

namespace oskel::dropped {

namespace {

Reply check_and_read(const DroppedPaths& registry, const std::string& path) {
  namespace fs = std::filesystem;
  // The system sees a path only up to its first NUL; such a text names no file.
  if (path.find('\0') != std::string::npos) return Reply::error(kFileNotFound);
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return Reply::error(kFileNotFound);
  if (!registry.contains(path) && !registry.contains(canonical.native())) return Reply::error(kNotDropped);
  auto id = registry.identity(path);
  if (!id) return Reply::error(kFileNotFound);
  // Opened once, now, and only if it is still the file that was dropped: a
  // link swapped in since cannot lead the read elsewhere.
  Fd fd;
  if (int err = open_identified(canonical, *id, fd)) return Reply::error(err == ESTALE ? kChanged : kFileNotFound);
  std::string data;
  ReadOutcome read = read_fd_bounded(fd.get(), data, kMaxDroppedFileBytes);
  if (read.status == ReadStatus::Failed) return Reply::error(kCannotRead + os_error_text(read.error));
  if (read.status != ReadStatus::Ok) return Reply::error(kNotReadable);
  return Reply::bytes(std::move(data));
}

}  // namespace

std::variant<std::string, ReadError> read_bounded(const std::string& path, size_t limit) {
  std::string data;
  ReadOutcome read = read_file_bounded(path, data, limit);
  switch (read.status) {
    case ReadStatus::Ok:
      return data;
    case ReadStatus::Failed:
      return ReadError{kCannotRead + os_error_text(read.error)};
    case ReadStatus::NotRegular:
    case ReadStatus::TooLarge:
      break;
  }
  return ReadError{kNotReadable};
}

asio::awaitable<Reply> host_read_dropped_file(Call& call) {
  std::string path = call.path("path");
  auto registry = call.inject<DroppedPaths>("dropped");
  // The closure only borrows from this frame, which outlives the blocking
  // task (GCC 12: lib/coroutines.hpp, rule 3).
  Reply reply = co_await run_blocking(call.app().runtime(), [&] { return check_and_read(*registry, path); });
  co_return reply;
}

void register_dropped_commands(CommandTable& table) {
  table.add_async("host_read_dropped_file", host_read_dropped_file);
}

}  // namespace oskel::dropped
