#pragma once
// One compiler process: started through the shared process layer, both
// outputs captured line by line with bounded memory, every line shown to the
// progress sink, and the whole process group ended at the time limit.
#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "latex/compiler_setup.hpp"
#include "latex/progress.hpp"
#include "app/runtime.hpp"

namespace oskel::latex {

inline constexpr size_t kTailBytes = 120'000;
/// A capture buffer is cut back to its tail only once it passes this size.
inline constexpr size_t kCaptureCutBytes = 240'000;
inline constexpr std::chrono::milliseconds kCompileLimit{90'000};

struct CompilerOutput {
  std::string stdout_text;  // at most 120,000 bytes; "" when not started
  std::string stderr_text;  // at most 120,000 bytes, or the start error's text
  std::optional<int> exit_code;  // only when the process exited normally
  bool not_found = false;
  bool timed_out = false;
  bool succeeded() const { return exit_code && *exit_code == 0; }
};

/// The last 120,000 bytes of `text`, starting on a character boundary.
std::string tail(std::string_view text);

/// A capture buffer: appends lines and keeps memory bounded.
class Capture {
 public:
  void add_line(std::string_view line);
  std::string finish() const { return tail(buffer_); }

 private:
  std::string buffer_;
};

/// Runs `program` (a path, or a bare name found on the PATH of `env`) to
/// completion or to `limit`. Never throws for the child's failures.
asio::awaitable<CompilerOutput> run_compiler(std::string program, std::vector<std::string> args,
                                             std::filesystem::path cwd, EnvPairs env,
                                             std::optional<ProgressSink> sink,
                                             std::chrono::milliseconds limit = kCompileLimit);

/// For each of the main file's .log, .blg and .bbl files in the build folder
/// that is not blank: "\n\n===== NAME =====\n" and the file's last 120,000
/// bytes. Only the end of each file is read. Never fails.
std::string collect_log_tails(const std::filesystem::path& build_dir, std::string_view main_tex);

/// The last `max` bytes of a file (fewer when it is shorter), read with a
/// seek. Empty optional when the file cannot be read.
std::optional<std::string> read_file_tail(const std::filesystem::path& file, size_t max);

}  // namespace oskel::latex
