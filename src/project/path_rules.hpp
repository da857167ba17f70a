#pragma once
// How paths from the page are compared, confined to a manuscript root and
// turned into names. Every path the page sends is hostile until one of these
// functions has accepted it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/checked.hpp"
#include "lib/files.hpp"
#include "lib/path_compare.hpp"
#include "lib/text.hpp"

namespace oskel {

inline constexpr const char* kPathTooLong = "path is too long";
inline constexpr const char* kPathEscapes = "path escapes the project root";
inline constexpr const char* kFileNotFound = "file not found";
inline constexpr const char* kGitInternal = "files inside a .git folder cannot be changed";
inline constexpr size_t kMaxRelPathBytes = 4096;
inline constexpr size_t kMaxSegmentChars = 80;

/// realpath(3): absolute, every link, "." and ".." resolved; the path must exist.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

/// As `canonical_path`, with the system's error text when it fails.
Checked<std::filesystem::path> canonicalize(const std::filesystem::path& path);

/// Joins and resolves "." and ".." without touching the disk; ".." above "/" stays at "/".
std::filesystem::path normalize_path_lexically(std::string_view path);

// ---- naming rules -----------------------------------------------------------

/// `sanitize_segment_within` at most 80 characters and 255 bytes: names of
/// manuscript folders and files.
std::string sanitize_segment(std::string_view name);

/// How many numbered names `next_available_dir_name` tries at most.
inline constexpr unsigned long kMaxNumberedNames = 10'000;

/// `base`, or "base 2", "base 3", ... : the first name with no entry in
/// `parent`; `base` is cut (on a character) so the number fits in 255 bytes.
/// Nothing when "base 2" to "base 10000" are all taken too.
std::optional<std::string> next_available_dir_name(const std::filesystem::path& parent, const std::string& base);

/// OSKEL_MANUSCRIPTS_DIR when set and not blank (trimmed), else the user's
/// documents folder (XDG) joined with "Oskel", else $HOME/Documents/Oskel.
/// Never relative unless the variable says so. Creates nothing.
std::filesystem::path default_manuscripts_dir();

/// The folder holding the version histories: <app data>/history.
Checked<std::filesystem::path> history_base();

/// The text of `path` below `root` ("" for the root itself and for paths
/// outside it), invalid UTF-8 replaced.
std::string relative_to_root(const std::filesystem::path& root, const std::filesystem::path& path);

// ---- confinement ----------------------------------------------------------

/// Turns a root-relative path from the page into an absolute path inside
/// `root` (the path `ProjectRoots::require_opened` returned), also after links
/// are followed. Refuses with "path is too long", "path escapes the project
/// root" or, with `must_exist`, "file not found". A missing tail is appended
/// to the canonical deepest existing ancestor.
Checked<std::filesystem::path> safe_real_path(const std::filesystem::path& root, std::string_view rel_path,
                                              bool must_exist);

/// `path` (confined to `root`) is a repository's .git entry or lies inside
/// one, at any depth below the root; the name is compared in any ASCII
/// case. A manuscript may be the user's own repository: changing its
/// configuration or hooks would run code on the user's next commit.
bool is_git_internal(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace oskel
