#pragma once
// Prepares tectonic's package cache in the background at every launch: the
// seed shipped with the application is copied once per seed, and a document
// loading the common packages is compiled once per tectonic version. Markers
// in <app data>/tectonic-warmup remember both. Failures end a step silently.
#include <asio.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace oskel {
class App;
}

namespace oskel::latex {

/// Raising it makes every installation warm up again.
inline constexpr unsigned kWarmupRevision = 3;

/// The document compiled by the warm-up (eight lines).
extern const std::string_view kWarmupDocument;

/// Starts `tectonic_warmup` as a task of its own; nobody waits for it.
void start_tectonic_warmup(App& app);

asio::awaitable<void> tectonic_warmup(App& app);

/// Copies the seed tree into the cache once per seed id, without replacing
/// anything the cache holds. Runs on the calling (blocking) thread.
void apply_tectonic_seed(const std::filesystem::path& seed, const std::filesystem::path& cache,
                         const std::filesystem::path& marker_dir);

/// The seed marker's file name for a descriptor text (none when absent).
std::string seed_marker_name(const std::optional<std::string>& descriptor);

/// Copies the regular files and folders of `source` missing from
/// `destination`; the first error that stops the walk is returned.
std::error_code copy_missing_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

/// The first "digits.digits.digits" in `text`, not preceded by a digit.
std::optional<std::string> find_semver(std::string_view text);

/// "warm-<version id>-r3-common.warm".
std::string warmup_marker_name(std::string_view version);

}  // namespace oskel::latex
