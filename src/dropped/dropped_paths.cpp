#include "dropped/dropped_paths.hpp"

#include <filesystem>

#include "app/app.hpp"

namespace oskel::dropped {

void PathRegistry::record(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  if (keys_.size() > kLimit) keys_.clear();
  for (const auto& path : paths) {
    keys_.insert(path_key(path));
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (!ec) keys_.insert(path_key(canonical.native()));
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
  if (contains(path)) return true;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(std::string(path), ec);
  return !ec && contains(canonical.native());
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
  app.manage(std::make_shared<DroppedPaths>());
  app.host().set_drop_listener([&app](const host::DragDropEvent& event) { record_dropped_paths_listener(app, event); });
}

}  // namespace oskel::dropped
