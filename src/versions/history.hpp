#pragma once
// The version-history operations behind the commands: saving a version,
// listing versions and restoring one. Saving and restoring require the
// caller to hold VERSION_LOCK; listing never takes it.
#include <asio.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "lib/json.hpp"
#include "project/path_rules.hpp"
#include "project/roots.hpp"
#include "versions/rules.hpp"

namespace oskel::versions {

/// The reply of a save or a restore.
struct SavedVersion {
  uint64_t files_changed = 0;
  VersionEntry version;
  json to_json() const;
};

/// Commits the manuscript as one version labelled `label` (blank: "Version"
/// and the current UTC minute). Caller holds VERSION_LOCK.
asio::awaitable<Checked<SavedVersion>> save_version(Runtime& rt, std::string root,
                                                    std::filesystem::path history_base, std::string label);

/// The newest `count` versions (0 means 50), newest first; empty when the
/// manuscript has no history or no commit yet.
asio::awaitable<Checked<std::vector<VersionEntry>>> list_versions(Runtime& rt, std::string root,
                                                                  std::filesystem::path history_base,
                                                                  unsigned count);

/// Brings the manuscript back to version `hash` after a safety version.
/// Caller holds VERSION_LOCK and has checked the hash's form. The root is
/// checked again before each step that writes into it.
asio::awaitable<Checked<SavedVersion>> restore_version(Runtime& rt, OpenedRoot root,
                                                       std::filesystem::path history_base, std::string hash);

}  // namespace oskel::versions
