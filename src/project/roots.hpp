#pragma once
// The allow-list of manuscript folders the user has opened. Every command on
// a manuscript checks its root here before anything else. The list only grows
// and is kept in project-roots.json in the application data folder.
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

class ProjectRoots {
 public:
  /// Reads <app data>/project-roots.json. Never fails: unreadable files,
  /// bad JSON and entries that no longer exist are left out.
  static std::shared_ptr<ProjectRoots> load();
  static std::shared_ptr<ProjectRoots> load_from(std::filesystem::path file);

  /// Adds `root` as given (callers pass canonical paths) and rewrites the
  /// file, also when it was present. Failures to write are ignored.
  void authorize(const std::filesystem::path& root);

  /// The list holds a path equal (component-wise) to `path`.
  bool is_opened(const std::filesystem::path& path) const;

  /// The path to do disk work with: `root` unchanged when listed, else its
  /// canonical form when that is listed; else "project root is not open".
  Checked<std::filesystem::path> require_opened(std::string_view root) const;

  /// `canonical` is an opened root or lies inside one.
  bool is_within_opened(const std::filesystem::path& canonical) const;

  std::vector<std::filesystem::path> roots() const;
  const std::filesystem::path& file() const { return file_; }

  explicit ProjectRoots(std::filesystem::path file) : file_(std::move(file)) {}

 private:
  void insert_locked(std::filesystem::path path);
  void write_file();

  std::filesystem::path file_;
  // Guards the set only; never held across disk work.
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> roots_;
  std::unordered_map<std::string, size_t> index_;  // path_key -> position in roots_
  // Serialises file writes so the newest snapshot is always written last.
  std::mutex write_mutex_;
};

}  // namespace oskel
