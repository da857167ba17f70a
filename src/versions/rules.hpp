#pragma once
// Pure rules of the version history: labels, classification, parsing of
// git's output and the checks applied to hashes and paths from the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace oskel::versions {

inline constexpr const char* kGitMissing = "git is not installed \xe2\x80\x94 version snapshots need git";
inline constexpr const char* kNoChanges = "No changes since the last version";
inline constexpr const char* kSnapshotFailed = "version snapshot failed";
inline constexpr const char* kInvalidHash = "invalid version hash";
inline constexpr const char* kInvalidFilePath = "invalid file path";
inline constexpr const char* kNoHistory = "no version history for this folder";
inline constexpr const char* kUnsafeRestorePath = "unsafe restore path";

/// "YYYY-MM-DD hh:mm" in UTC (seconds dropped; the year may widen past four digits).
std::string format_utc_minute(uint64_t seconds);

/// The text mentions "no changes since the last version" in any ASCII case.
bool is_no_changes_error(std::string_view text);

/// "compile", "auto" or "change" for a version's message.
std::string version_kind(std::string_view message);

/// One version as the page sees it; keys come out byte-sorted.
struct VersionEntry {
  std::string date, hash, message, short_hash;
  json to_json() const;
};

/// Entries of `git log` printed with the unit-separated four-field format.
std::vector<VersionEntry> parse_version_log(std::string_view text);

/// What `git commit` prints for the commit it made: "[<branch> <short hash>] <subject>"
/// and the " N files changed" line (C locale).
struct CommitSummary {
  std::string short_hash, subject;
  uint64_t files_changed = 0;
};
std::optional<CommitSummary> parse_commit_summary(std::string_view out);

/// The commit a ref names in a "packed-refs" text, or "" when it is not there.
std::string packed_ref_hash(std::string_view packed, std::string_view ref);

/// git's own form of a commit time: "<seconds> +hhmm", and the same instant as
/// `%aI` prints it ("YYYY-MM-DDThh:mm:ss+hh:mm"), for an offset east of UTC in seconds.
struct GitTime {
  std::string raw, iso;
};
GitTime git_time(int64_t seconds, long offset_seconds);

/// git's complaint about a repository whose branch has no commit yet.
bool is_no_commits_result(std::string_view stderr_text, std::string_view stdout_text);

/// 6 to 40 hexadecimal digits of either case.
bool is_version_hash(std::string_view hash);

/// Leading "/" removed; refuses an empty rest and any ".." piece.
std::optional<std::string> clean_version_file_path(std::string_view path);

/// Refuses empty, absolute, NUL-holding and ".."-holding relative paths.
bool is_safe_restore_path(std::string_view rel);

/// One record of `git diff --raw -z --no-renames`.
struct RawChange {
  std::string old_mode, new_mode;
  char status = 0;
  std::string path;  // exactly as stored, never unquoted or trimmed
};
/// Parses `--raw -z` output; nullopt when it does not have that shape.
std::optional<std::vector<RawChange>> parse_raw_z(std::string_view text);

}  // namespace oskel::versions
