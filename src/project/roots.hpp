#pragma once
// The allow-list of manuscript folders the user has opened. Every command on
// a manuscript checks its root here before anything else. The list only grows
// and is kept in project-roots.json in the application data folder, together
// with the manuscripts base folders the user chose.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "project/path_rules.hpp"

namespace oskel {

inline constexpr const char* kRootNotOpen = "project root is not open";
inline constexpr const char* kRootNotAbsolute = "root must be an absolute path";
inline constexpr const char* kRootChanged = "project root has changed since it was opened; open it again";

/// A root as it was opened: its canonical path and which folder it was then.
struct OpenedRoot {
  std::filesystem::path path;
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;  // the identity could be read when it was opened

  /// Reads the identity of the folder at `path` now (no link followed).
  static OpenedRoot at(std::filesystem::path path);
  /// The path is still that folder: not a link, same device and inode, and
  /// still canonical (no folder above it swapped for a link). A folder that
  /// is gone counts as unchanged: whatever runs next fails on its own.
  bool unchanged() const;
};

class ProjectRoots {
 public:
  /// Reads <app data>/project-roots.json. Never fails: unreadable files,
  /// bad JSON and entries that no longer exist are left out.
  static std::shared_ptr<ProjectRoots> load();
  static std::shared_ptr<ProjectRoots> load_from(std::filesystem::path file);

  /// Adds the folder `root` (canonical) as it is now, or takes its new
  /// identity when it was listed, and rewrites the file. Failures to write
  /// are ignored.
  void authorize(const std::filesystem::path& root);

  /// The list holds a path equal (component-wise) to `path`.
  bool is_opened(const std::filesystem::path& path) const;
  /// As `is_opened`, and the folder there is still the one that was opened.
  bool is_opened_unchanged(const std::filesystem::path& path) const;

  /// The listed root `root` names, exactly as it was opened (canonical),
  /// after checking it is still that folder. Refuses with "root must be an
  /// absolute path", "project root is not open" or the changed-root message.
  Checked<OpenedRoot> require_opened_root(std::string_view root) const;
  /// The path of `require_opened_root`: the one root for all later work.
  Checked<std::filesystem::path> require_opened(std::string_view root) const;

  /// `canonical` is an opened root or lies inside one.
  bool is_within_opened(const std::filesystem::path& canonical) const;

  std::vector<std::filesystem::path> roots() const;
  const std::filesystem::path& file() const { return file_; }

  /// Manuscripts base folders the user chose in the folder dialog; kept with
  /// the roots, so a choice survives a restart. `dir` is canonical.
  void add_base_dir(const std::filesystem::path& dir);
  bool is_chosen_base_dir(const std::filesystem::path& canonical) const;

  explicit ProjectRoots(std::filesystem::path file) : file_(std::move(file)) {}

 private:
  void insert_locked(OpenedRoot root);
  const OpenedRoot* find_locked(const std::filesystem::path& path) const;
  void write_file();

  std::filesystem::path file_;
  // Guards the lists only; never held across disk work.
  mutable std::mutex mutex_;
  std::vector<OpenedRoot> roots_;
  std::unordered_map<std::string, size_t> index_;  // path_key -> position in roots_
  std::vector<std::filesystem::path> base_dirs_;
  // Serialises file writes so the newest snapshot is always written last.
  std::mutex write_mutex_;
};

}  // namespace oskel
