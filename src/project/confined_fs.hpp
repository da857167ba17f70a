#pragma once
// Disk work below a manuscript root that cannot be redirected after the path
// was checked: folders are opened one component at a time from the root
// without following links, and entries are created or renamed relative to
// those folder descriptors.
#include <filesystem>
#include <string>
#include <vector>

#include "project/path_rules.hpp"

namespace oskel {

/// The components of `path` below `root` (empty for the root itself).
/// `path` must lie inside `root` component-wise.
std::vector<std::string> components_below(const std::filesystem::path& root, const std::filesystem::path& path);

/// Opens the folder `root`/`dirs...`; with `create`, missing folders are made
/// (0777, less the umask). No component may be a link. Fails with errno.
Fd open_confined_dir(const std::filesystem::path& root, const std::vector<std::string>& dirs, bool create,
                     int& err);

/// An existing entry inside a root, named by its folder and its own name, so
/// that a link is acted on itself and never on its target.
struct ConfinedEntry {
  std::filesystem::path root;
  std::vector<std::string> dirs;  // folders below the root
  std::string name;               // empty: the root itself
  std::filesystem::path path() const;
};

/// Checks `rel_path` with `safe_real_path` (must exist) and returns the entry
/// it names without resolving its last component.
Checked<ConfinedEntry> confined_entry(const std::filesystem::path& root, std::string_view rel_path);

}  // namespace oskel
