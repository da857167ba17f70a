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
#include "lib/process.hpp"
#include "core/runtime.hpp"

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
  /// Ended early through the run's StopSource.
  bool stopped = false;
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
/// completion, to `limit`, or until `stop` is stopped. Never throws for the
/// child's failures.
asio::awaitable<CompilerOutput> run_compiler(std::string program, std::vector<std::string> args,
                                             std::filesystem::path cwd, EnvPairs env,
                                             std::optional<ProgressSink> sink,
                                             std::chrono::milliseconds limit = kCompileLimit,
                                             std::shared_ptr<process::StopSource> stop = nullptr);

/// A build log past `max` bytes is replaced by a note and its last `keep`
/// bytes (from a line start): a document that prints without end must not
/// fill the disk. Never fails; a log it cannot read or write stays.
inline constexpr size_t kMaxLogBytes = 4 * 1024 * 1024;
void cut_log_to_tail(const std::filesystem::path& log, size_t max, size_t keep);

/// One log file's end, under its heading "\n\n===== NAME =====\n".
struct LogTail {
  std::string heading;
  std::string text;
};

/// The main file's .log, .blg and .bbl files in the build folder that are not
/// blank, in this order, each with its last 120,000 bytes. Only the end of
/// each file is read. Never fails. With `source_root` (the folder BibTeX ran
/// in), a .blg older than a database of that folder it names is left out: it
/// reports on a .bib that has changed since.
std::vector<LogTail> log_tails(const std::filesystem::path& build_dir, std::string_view main_tex,
                               const std::filesystem::path& source_root = {});

/// `log_tails` joined: each heading followed by its text.
std::string collect_log_tails(const std::filesystem::path& build_dir, std::string_view main_tex,
                              const std::filesystem::path& source_root = {});

/// `log` and then every tail, within `budget` bytes: every heading stays
/// whole, and each text is cut to its end so that the short ones stay whole
/// and the long ones share what is left alike.
std::string join_within(std::string_view log, const std::vector<LogTail>& tails, size_t budget);

/// The last `max` bytes of a file (fewer when it is shorter), read with a
/// seek. Empty optional when the file cannot be read.
std::optional<std::string> read_file_tail(const std::filesystem::path& file, size_t max);

}  // namespace oskel::latex
