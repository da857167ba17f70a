// Restoring a version. The work tree is only touched after a safety version
// holds everything a checkout or a removal could overwrite, so a restore can
// always be undone by restoring that safety version.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/log.hpp"
#include "versions/git_runner.hpp"
#include "versions/history.hpp"

namespace oskel::versions {

namespace fs = std::filesystem;

namespace {

auto logger() { return logging::get("oskel_desktop_lib::versions"); }

constexpr std::string_view kGitlinkMode = "160000";

// The names git lists for `filter` between two commits, exactly as stored.
asio::awaitable<Checked<std::vector<RawChange>>> changed_paths(const std::string& root, const fs::path& shadow,
                                                               const std::string& from, const std::string& to,
                                                               const char* filter) {
  using Result = Checked<std::vector<RawChange>>;
  auto args = with_pathspec({"diff", "--raw", "-z", "--no-renames", "--no-ext-diff", filter, from, to});
  auto raw = co_await run_git_checked(root, shadow, args);
  if (!raw) co_return Result::fail(raw.error());
  auto parsed = parse_raw_z(*raw);
  if (!parsed) co_return Result::fail("cannot read git's list of changed files");
  co_return std::move(*parsed);
}

// Where the entry `rel` lies once its folders are resolved, when that is
// inside the manuscript; none when a link in its folders leads out of it.
std::optional<fs::path> confined_entry(const fs::path& canonical_root, const std::string& root, const std::string& rel) {
  fs::path full = fs::path(root) / rel;
  auto parent = canonical_path(full.parent_path());
  if (!parent || !path_starts_with(parent->string(), canonical_root.string())) return std::nullopt;
  return *parent / full.filename();
}

// Removes one file added after the restored version. Never follows a link,
// never removes a folder, never leaves the manuscript; failures are logged.
void remove_added_entry(const fs::path& canonical_root, const std::string& root, const std::string& rel) {
  auto log = logger();
  fs::path full = fs::path(root) / rel;
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) return;  // already gone
  auto entry = confined_entry(canonical_root, root, rel);
  if (!entry) {
    log->warn("[versions] restore left {}: its folder lies outside the manuscript", rel);
    return;
  }
  if (::lstat(entry->c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    log->warn("[versions] restore left {}: it is a folder now", rel);
    return;
  }
  if (::unlink(entry->c_str()) != 0)
    log->warn("[versions] restore could not remove {}: {}", rel, os_error_text(errno));
}

}  // namespace

asio::awaitable<Checked<SavedVersion>> restore_version(Runtime& rt, OpenedRoot opened, fs::path history_base,
                                                       std::string hash) {
  using Result = Checked<SavedVersion>;
  const std::string root = opened.path.native();
  const fs::path& canonical_root = opened.path;
  const fs::path shadow = shadow_dir_for(history_base, root);
  if (!co_await history_initialized(rt, shadow)) co_return Result::fail(kNoHistory);
  const std::string short_hash = hash.substr(0, 7);
  // A git killed mid-run leaves its lock files behind; the first git call of
  // a restore may be the forced add below, before any save clears them.
  try {
    co_await run_blocking(rt, [&shadow] { clear_stale_git_locks(shadow); });
  } catch (...) {
  }

  // Files of the chosen version that the newest version lacks would be
  // overwritten by the checkout. Whatever stands there now (the manuscript's
  // ignore file can hide it from a save) goes into the safety version first.
  auto missing = co_await changed_paths(root, shadow, hash, "HEAD", "--diff-filter=D");
  if (missing) {
    std::vector<std::string> at_risk;
    try {
      at_risk = co_await run_blocking(rt, [&] {
        std::vector<std::string> found;
        for (const auto& change : *missing) {
          if (change.old_mode == kGitlinkMode || !is_safe_restore_path(change.path)) continue;
          struct stat st;
          auto entry = confined_entry(canonical_root, root, change.path);
          if (entry && ::lstat(entry->c_str(), &st) == 0) found.push_back(":(literal)" + change.path);
        }
        return found;
      });
    } catch (...) {
      co_return Result::fail("background task failed");
    }
    if (!at_risk.empty()) {
      std::vector<std::string> args{"add", "-f", "--"};
      args.insert(args.end(), at_risk.begin(), at_risk.end());
      auto added = co_await run_git_checked(root, shadow, args);
      if (!added) co_return Result::fail(added.error());
    }
  }

  auto safety = co_await save_version(rt, root, history_base, "Before restore to " + short_hash);
  if (!safety && !is_no_changes_error(safety.error())) co_return Result::fail(safety.error());

  auto added = co_await changed_paths(root, shadow, hash, "HEAD", "--diff-filter=A");
  if (!added) co_return Result::fail(added.error());

  // The folder may have been swapped since the command checked it; git
  // would follow a link to wherever it leads.
  if (!opened.unchanged()) co_return Result::fail(kRootChanged);
  auto checkout_args = with_pathspec({"checkout", hash});
  auto checkout = co_await run_git_checked(root, shadow, checkout_args);
  if (!checkout) co_return Result::fail(checkout.error());

  for (const auto& change : *added)
    if (!is_safe_restore_path(change.path)) co_return Result::fail(kUnsafeRestorePath);
  if (!opened.unchanged()) co_return Result::fail(kRootChanged);
  try {
    co_await run_blocking(rt, [&] {
      for (const auto& change : *added) {
        // A nested repository is someone else's history: never delete it.
        if (change.new_mode == kGitlinkMode) continue;
        remove_added_entry(canonical_root, root, change.path);
      }
    });
  } catch (const std::exception& e) {
    logger()->warn("[versions] restore could not remove added files: {}", e.what());
  }

  auto final_version = co_await save_version(rt, root, history_base, "Restored " + short_hash);
  if (final_version) co_return final_version;
  if (!is_no_changes_error(final_version.error())) co_return Result::fail(final_version.error());
  auto newest = co_await list_versions(rt, root, history_base, 1);
  if (!newest) co_return Result::fail(newest.error());
  if (newest->empty()) co_return Result::fail(final_version.error());
  co_return SavedVersion{0, newest->front()};
}

}  // namespace oskel::versions
