#include "dropped/read_dropped_file.hpp"

#include <sys/stat.h>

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
