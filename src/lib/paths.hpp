#pragma once
// Where the application keeps its files on Linux.
#include <filesystem>
#include <optional>
#include <string>

namespace oskel {

inline constexpr const char* kAppIdentifier = "com.oskel.desktop";

/// $XDG_DATA_HOME/com.oskel.desktop (default ~/.local/share/...).
std::filesystem::path app_data_dir();
/// $XDG_STATE_HOME/com.oskel.desktop (default ~/.local/state/...).
std::filesystem::path app_log_dir();
/// $XDG_RUNTIME_DIR/com.oskel.desktop, or a per-user folder under /tmp.
std::filesystem::path app_runtime_dir();
/// The resource folder: OSKEL_RESOURCE_DIR, else `resources` beside the
/// binary (build tree), else <prefix>/share/oskel.
std::filesystem::path resource_dir();
/// The user's home folder, always absolute: HOME, else the password
/// database, else "/". For the application's own folders.
std::filesystem::path home_dir();
/// The home folder as the commands read it: HOME when set, else
/// USERPROFILE, else none.
std::optional<std::string> home_env();

}  // namespace oskel
