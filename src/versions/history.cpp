/*
 * Saves a manuscript as a commit in its private git directory and lists the commits made there. A
 * save creates the repository if it is missing, or clears old lock files if it exists, then
 * stages, commits and builds its reply from the commit's own output and the files in the git
 * directory, with a log run as the fallback. Both operations find the repository from the history
 * folder and the root text, so the same root text must be passed each time.
 */
#include "versions/history.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>

#include "lib/log.hpp"
#include "lib/text.hpp"
#include "versions/git_runner.hpp"

namespace oskel::versions {

namespace fs = std::filesystem;

namespace {

// Version commits carry a fixed identity, whatever the user's git says.
constexpr const char* kCommitter = "user.name=Oskel";
constexpr const char* kCommitterEmail = "user.email=versions@oskel.invalid";
// Hash, short hash, author date and subject, separated by U+001F.
constexpr const char* kLogFormat = "%H\x1f%h\x1f%aI\x1f%s";

uint64_t now_seconds() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? 0 : static_cast<uint64_t>(secs.count());
}

// Counted from NUL-separated names, so a name made of white space still counts.
uint64_t count_z_names(std::string_view text) {
  // Empty stretches are skipped and the last name needs no closing NUL: a.tex, NUL, NUL, b.tex
  // counts as 2.
  uint64_t n = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t nul = text.find('\0', start);
    if (nul == std::string_view::npos) nul = text.size();
    if (nul > start) ++n;
    start = nul + 1;
  }
  return n;
}

// A file that cannot be opened reads as empty text. The size test ends the loop once 1 MiB is
// held, so a huge file cannot fill memory.
std::string read_small_file(const fs::path& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while (text.size() < (1u << 20) && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// The commit HEAD names, read from the history's own files ("" when unreadable).
std::string head_commit(const fs::path& shadow) {
  std::string head(trim_unicode(read_small_file(shadow / "HEAD")));
  // HEAD either names a branch, as in ref: refs/heads/main, or holds the commit hash itself.
  if (!head.starts_with("ref: ")) return is_version_hash(head) ? head : std::string();
  const std::string ref(trim_unicode(std::string_view(head).substr(5)));
  // The ref is about to be joined to the shadow folder as a path, so one that could step out of it
  // is refused.
  if (!ref.starts_with("refs/") || ref.find("..") != std::string::npos) return {};
  std::string loose(trim_unicode(read_small_file(shadow / ref)));
  // A loose ref file wins over packed-refs, as in git, since the packed entry may be older.
  if (is_version_hash(loose)) return loose;
  return packed_ref_hash(read_small_file(shadow / "packed-refs"), ref);
}

}  // namespace

json SavedVersion::to_json() const {
  json j = json::object();
  j["filesChanged"] = files_changed;
  j["version"] = version.to_json();
  return j;
}

asio::awaitable<Checked<SavedVersion>> save_version(Runtime& rt, std::string root, fs::path history_base,
                                                    std::string label) {
  using Result = Checked<SavedVersion>;
  const fs::path shadow = shadow_dir_for(history_base, root);
  std::string message(trim_unicode(label));
  if (message.empty()) message = "Version " + format_utc_minute(now_seconds());

  if (!co_await history_initialized(rt, shadow)) {
    std::string error;
    try {
      error = co_await run_blocking(rt, [&shadow]() -> std::string {
        std::error_code ec;
        fs::create_directories(shadow, ec);
        return ec ? os_error_text(ec.value()) : std::string();
      });
    } catch (...) {
      error = "background task failed";
    }
    if (!error.empty()) co_return Result::fail("cannot create version history dir: " + error);
    std::vector<std::string> init_args{"init"};
    auto init = co_await run_git_checked(root, shadow, init_args);
    if (!init) co_return Result::fail(init.error());
    try {
      co_await run_blocking(rt, [&shadow, &root] {
        FILE* f = std::fopen((shadow / "oskel-root.txt").c_str(), "wb");
        if (!f) return;
        std::string text = root + "\n";
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
      });
    } catch (...) {
      // The marker is informational only.
    }
  } else {
    try {
      co_await run_blocking(rt, [&shadow] { clear_stale_git_locks(shadow); });
    } catch (...) {
    }
  }

  // Two git runs: stage and commit. The commit's own summary names the new
  // version and how many paths it changed, and its dates are set here, so the
  // reply needs no log run (one is made only if the summary cannot be read).
  // Nothing staged is learnt from the commit's refusal, confirmed by a further
  // run only on that path.
  auto add_args = with_pathspec({"add", "-A"});
  auto add = co_await run_git_checked(root, shadow, add_args);
  if (!add) co_return Result::fail(add.error());

  // The clock is read once and the same moment goes into both commit dates and the reply, so the
  // reply agrees with what a later log shows.
  const auto seconds = static_cast<int64_t>(now_seconds());
  std::time_t now_t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&now_t, &local);
  const GitTime when = git_time(seconds, local.tm_gmtoff);
  // The settings come first because git takes them only before the subcommand. git_failure_message
  // skips these pairs, so a silent failure reads "git commit failed".
  std::vector<std::string> commit_args{"-c",       kCommitter, "-c",
                                       kCommitterEmail, "-c",  "commit.gpgsign=false",
                                       "commit",   "--no-verify",
                                       "--untracked-files=no", "-m", message};
  std::map<std::string, std::string> dates;
  dates.emplace("GIT_AUTHOR_DATE", when.raw);
  dates.emplace("GIT_COMMITTER_DATE", when.raw);
  GitOutput commit = co_await run_git(root, shadow, commit_args, std::move(dates));
  if (commit.not_found) co_return Result::fail(kGitMissing);
  if (commit.code != 0) {
    // Exit status 1 alone does not prove there was nothing to commit, so the index is compared
    // with HEAD: status 0 from the quiet diff means no difference. A run that timed out has no
    // status and goes straight to the failure message.
    if (commit.code == 1) {
      auto staged_args = with_pathspec({"diff", "--cached", "--quiet"});
      GitOutput staged = co_await run_git(root, shadow, staged_args);
      if (staged.code == 0) co_return Result::fail(kNoChanges);
    }
    co_return Result::fail(git_failure_message(commit, commit_args));
  }

  if (auto summary = parse_commit_summary(commit.out)) {
    std::string hash;
    try {
      hash = co_await run_blocking(rt, [&shadow] { return head_commit(shadow); });
    } catch (...) {
    }
    // The hash read from HEAD must start with the short hash git printed, say 1a2b3c4; if it is
    // empty or names another commit, the log run below settles the reply.
    if (hash.size() >= summary->short_hash.size() && hash.compare(0, summary->short_hash.size(), summary->short_hash) == 0)
      co_return SavedVersion{summary->files_changed, VersionEntry{when.iso, hash, summary->subject, summary->short_hash}};
  }

  std::vector<std::string> log_args{"log", "-1", "-z", "--name-only", std::string("--pretty=format:") + kLogFormat};
  auto log = co_await run_git_checked(root, shadow, log_args);
  if (!log) co_return Result::fail(log.error());
  std::string_view text(*log);
  // The header ends at the first newline and the NUL-separated names follow. With no newline, both
  // limits clamp to the text's size and the count is 0.
  const size_t header_end = std::min(text.find('\n'), text.size());
  auto entries = parse_version_log(text.substr(0, header_end));
  if (entries.empty()) co_return Result::fail(kSnapshotFailed);
  const uint64_t files_changed = count_z_names(text.substr(std::min(header_end + 1, text.size())));
  co_return SavedVersion{files_changed, entries.front()};
}

asio::awaitable<Checked<std::vector<VersionEntry>>> list_versions(Runtime& rt, std::string root,
                                                                  fs::path history_base, unsigned count) {
  using Result = Checked<std::vector<VersionEntry>>;
  if (count == 0) count = 50;
  const fs::path shadow = shadow_dir_for(history_base, root);
  if (!co_await history_initialized(rt, shadow)) co_return std::vector<VersionEntry>{};
  std::vector<std::string> log_args{"log", "--max-count=" + std::to_string(count),
                                    std::string("--pretty=format:") + kLogFormat};
  // Plain run_git, because git log fails in a repository that has no commit yet, and that case
  // must become an empty list, not an error.
  GitOutput log = co_await run_git(root, shadow, log_args);
  if (log.not_found) co_return Result::fail(kGitMissing);
  if (log.code == 0) co_return parse_version_log(log.out);
  if (is_no_commits_result(log.err, log.out)) co_return std::vector<VersionEntry>{};
  auto err = trim_unicode(log.err);
  co_return Result::fail(err.empty() ? "git log failed" : std::string(err));
}

}  // namespace oskel::versions
