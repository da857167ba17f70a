/*
 * Remembers the paths of drop events under normalised keys, each with the identity of its file at
 * that moment. Installation registers the set and then the listener, which feeds every drop to it.
 * Lookups try the path as sent first and resolve links on disk only when that misses.
 */
#include "dropped/dropped_paths.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "core/app.hpp"

namespace oskel::dropped {

void PathRegistry::record(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  // Checked only before adding, so one large drop is kept whole: 4096 keys stay, 4097 are cleared
  // first.
  if (keys_.size() > kLimit) keys_.clear();
  for (const auto& path : paths) {
    // The file picked, links followed: later uses must find this one there.
    std::optional<FileIdentity> id;
    struct stat st {};
    if (path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0)
      id = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    // Replaces an earlier entry, so a repeated drop records the current file; when stat failed,
    // the key is kept without an identity.
    keys_[path_key(path)] = id;
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (!ec) keys_[path_key(canonical.native())] = id;
  }
}

bool PathRegistry::contains(std::string_view path) const {
  // No file the system can name has a NUL in its path.
  if (path.find('\0') != std::string_view::npos) return false;
  std::lock_guard lock(mutex_);
  if (keys_.empty()) return false;
  return keys_.contains(path_key(path));
}

bool PathRegistry::contains_or_resolves_to(std::string_view path) const {
  if (path.find('\0') != std::string_view::npos) return false;
  // Called without holding the mutex, which contains locks itself and which is not recursive.
  if (contains(path)) return true;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(std::string(path), ec);
  return !ec && contains(canonical.native());
}

std::optional<FileIdentity> PathRegistry::identity(std::string_view path) const {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  {
    // Scoped so that the lock is free while canonical reads the disk.
    std::lock_guard lock(mutex_);
    // A key stored without an identity ends the search here with none.
    if (auto it = keys_.find(path_key(path)); it != keys_.end()) return it->second;
  }
  std::error_code ec;
  auto canonical = std::filesystem::canonical(std::string(path), ec);
  if (ec) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (auto it = keys_.find(path_key(canonical.native())); it != keys_.end()) return it->second;
  return std::nullopt;
}

size_t PathRegistry::size() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

void record_dropped_paths_listener(App& app, const host::DragDropEvent& event) {
  if (event.kind != host::DragDropEvent::Kind::Drop) return;
  if (auto registry = app.state<DroppedPaths>()) registry->record(event.paths);
}

void install_dropped_paths(App& app) {
  // Managed before the listener is set, because a drop that finds no registry is ignored.
  app.manage(std::make_shared<DroppedPaths>());
  app.host().set_drop_listener([&app](const host::DragDropEvent& event) { record_dropped_paths_listener(app, event); });
}

}  // namespace oskel::dropped
