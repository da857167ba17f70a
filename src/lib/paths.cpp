/*
 * Builds each path afresh from the environment and creates no folder; data and log paths fall back
 * through home_dir, resources through the executable's location.
 */
#include "lib/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace oskel {

namespace fs = std::filesystem;

namespace {
// An unset, empty or relative value gives an empty path, which tells the caller to use its
// fallback.
fs::path env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (v && *v && v[0] == '/') return fs::path(v);
  return {};
}

fs::path self_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}
}  // namespace

fs::path home_dir() {
  if (auto h = env_dir("HOME"); !h.empty()) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// Unlike home_dir, this takes the value unchecked: an empty HOME yields an empty string, not
// USERPROFILE.
std::optional<std::string> home_env() {
  if (const char* h = std::getenv("HOME")) return h;
  if (const char* h = std::getenv("USERPROFILE")) return h;
  return std::nullopt;
}

fs::path app_data_dir() {
  fs::path base = env_dir("XDG_DATA_HOME");
  if (base.empty()) base = home_dir() / ".local" / "share";
  return base / kAppIdentifier;
}

fs::path app_log_dir() {
  fs::path base = env_dir("XDG_STATE_HOME");
  if (base.empty()) base = home_dir() / ".local" / "state";
  return base / kAppIdentifier;
}

// The user id keeps users apart in the shared /tmp: id 1000 gets /tmp/com.oskel.desktop-1000.
fs::path app_runtime_dir() {
  fs::path base = env_dir("XDG_RUNTIME_DIR");
  if (base.empty()) return fs::path("/tmp") / (std::string(kAppIdentifier) + "-" + std::to_string(getuid()));
  return base / kAppIdentifier;
}

fs::path resource_dir() {
  if (auto r = env_dir("OSKEL_RESOURCE_DIR"); !r.empty()) return r;
  fs::path here = self_dir();
  std::error_code ec;
  if (fs::is_directory(here / "resources", ec)) return here / "resources";
  // For a binary in /usr/bin this gives /usr/share/oskel, without checking that it exists.
  return here.parent_path() / "share" / "oskel";
}

}  // namespace oskel
