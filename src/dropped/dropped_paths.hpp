#pragma once
// The registry of paths dropped on the application's windows: the gate that
// keeps `host_read_dropped_file` from becoming a general file reader.
#include <cstddef>
#include <mutex>
#include <string>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/host.hpp"
#include "lib/files.hpp"
#include "lib/path_compare.hpp"

namespace oskel {
class App;
}

namespace oskel::dropped {

/// Paths the user handed to the application, as reported and in canonical
/// form, since the registry was last emptied. Thread-safe: one mutex over
/// the set.
class PathRegistry {
 public:
  /// More entries than this empties the set at the start of the next record.
  static constexpr size_t kLimit = 4096;

  /// Adds each path as reported and, when it resolves, its canonical form,
  /// with the identity of the file it named then. Holds the lock for the
  /// whole call.
  void record(const std::vector<std::string>& paths);
  /// The identity of the file `path` (as sent, or else its canonical form)
  /// named when it was recorded; none when it is not in the set or named no
  /// file then.
  std::optional<FileIdentity> identity(std::string_view path) const;
  /// Whether an equal entry is in the set.
  bool contains(std::string_view path) const;
  /// Whether `path` as sent, or else its canonical form, is in the set.
  bool contains_or_resolves_to(std::string_view path) const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::optional<FileIdentity>> keys_;
};

/// Every path dropped on any window.
class DroppedPaths : public PathRegistry {};

/// The window-event listener: records the paths of drop events, ignores the rest.
void record_dropped_paths_listener(App& app, const host::DragDropEvent& event);

/// Registers an empty registry as managed state and listens to window drops.
void install_dropped_paths(App& app);

}  // namespace oskel::dropped
