#pragma once
// Runs git for the version history. Every manuscript root has a private git
// directory (its shadow folder) under <app data>/history; git is always told
// that folder as its git directory and the manuscript as its work tree, so
// nothing is ever written into the manuscript except by a restore.
#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "project/path_rules.hpp"

namespace oskel::versions {

/// The result of one git run; every field is always set.
struct GitOutput {
  std::string out;  // the bytes git wrote; empty when git did not run to its end
  std::string err;  // lossy UTF-8, or why the run failed, or "git timed out"
  std::optional<int> code;  // exit status of a normal exit
  bool not_found = false;   // no git program on the search path
};

/// The 15 s each git run may take (shortened by tests).
std::chrono::milliseconds git_time_limit();
void set_git_time_limit(std::chrono::milliseconds limit);

/// <history base>/<first 24 hex digits of SHA-256 of `root` as sent>.
std::filesystem::path shadow_dir_for(const std::filesystem::path& history_base, std::string_view root);

/// "." followed by the 49 exclusions every snapshot leaves out; goes after "--".
const std::vector<std::string>& history_pathspec();

/// `args`, then "--" and the history pathspec.
std::vector<std::string> with_pathspec(std::vector<std::string> args);

/// The shadow folder holds a "HEAD" entry (links followed).
asio::awaitable<bool> history_initialized(Runtime& rt, std::filesystem::path shadow);

/// Runs `git --git-dir <shadow> --work-tree <root> <args...>` in `root`,
/// isolated from the user's and the system's git configuration and locale,
/// within the time limit. Never throws; failures are in the result.
/// `env` adds variables to git's environment (a commit's dates).
asio::awaitable<GitOutput> run_git(std::string root, std::filesystem::path shadow, std::vector<std::string> args,
                                   std::map<std::string, std::string> env = {});

/// git's standard output on exit status 0; otherwise the message the page
/// shows (git missing, git's trimmed diagnostic, or "git <op> failed").
asio::awaitable<Checked<std::string>> run_git_checked(std::string root, std::filesystem::path shadow,
                                                      std::vector<std::string> args);

/// The error message of a finished run that did not succeed.
std::string git_failure_message(const GitOutput& output, const std::vector<std::string>& args);

/// Removes lock files a killed git run can leave behind. Only for callers
/// holding VERSION_LOCK: then no git run of ours is writing the repository.
void clear_stale_git_locks(const std::filesystem::path& shadow);

}  // namespace oskel::versions
