#pragma once
// Logging: "[YYYY-MM-DD][hh:mm:ss][LEVEL][target] message", UTC, Info and up,
// to standard output and one size-limited file (the previous file is kept).
#include <spdlog/formatter.h>
#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <string>

namespace oskel::logging {

inline constexpr size_t kLogFileLimit = 40'000;

/// Sets up the outputs; loggers made before or after share them.
void init(const std::filesystem::path& dir, const std::string& file_name, bool to_stdout = true);

/// The logger for a target such as "oskel_desktop_lib::supervisor".
std::shared_ptr<spdlog::logger> get(const std::string& target);

/// The formatter every output uses (exposed for tests).
std::unique_ptr<spdlog::formatter> make_formatter();

/// A file sink that keeps one file under `limit` bytes: a record that would
/// overflow a non-empty file moves it aside to "<name>.1" and starts anew.
std::shared_ptr<spdlog::sinks::sink> make_file_sink(const std::filesystem::path& file,
                                                    size_t limit = kLogFileLimit);

}  // namespace oskel::logging
