#pragma once
// `host_read_dropped_file`: the bytes of a file that was dropped on a window,
// a regular file of at most 5,000,000 bytes.
#include <cstddef>
#include <string>
#include <variant>

#include "core/dispatcher.hpp"

namespace oskel::dropped {

inline constexpr size_t kMaxDroppedFileBytes = 5'000'000;

inline constexpr const char* kFileNotFound = "file not found";
inline constexpr const char* kNotDropped = "path was not dropped on the window";
inline constexpr const char* kNotReadable = "file is not readable as a dropped import";
inline constexpr const char* kCannotRead = "cannot read dropped file: ";
inline constexpr const char* kChanged = "file was replaced since it was picked";

/// Reads a regular file of at most `limit` bytes, never more than limit + 1:
/// a file swapped for a FIFO or device after the checks, or grown past the
/// limit, gives kNotReadable instead of a hang or an unbounded read. The
/// error alternative is the full reply message.
struct ReadError {
  std::string message;
};
std::variant<std::string, ReadError> read_bounded(const std::string& path, size_t limit);

/// The command's body, with the registry looked up by the caller.
asio::awaitable<Reply> host_read_dropped_file(Call& call);

/// Adds `host_read_dropped_file` to the table.
void register_dropped_commands(CommandTable& table);

}  // namespace oskel::dropped
