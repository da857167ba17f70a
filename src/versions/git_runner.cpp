#include "versions/git_runner.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "lib/log.hpp"
#include "lib/process.hpp"
#include "lib/text.hpp"
#include "versions/rules.hpp"

namespace oskel::versions {

namespace fs = std::filesystem;

namespace {

std::atomic<long long> g_time_limit_ms{15'000};

// Configuration and environment that must not reach git: the user's and the
// system's settings (autocrlf would rewrite restored bytes, noprefix or an
// external diff would change the diff text, hooks would run foreign code)
// and a translated locale (which hides the wording "no commits" is read from).
// The manuscript's own .gitignore and .gitattributes still apply.
const std::vector<std::string> kIsolation = {
    "-c", "core.hooksPath=/dev/null", "-c", "core.excludesFile=/dev/null", "-c", "core.attributesFile=/dev/null",
};

}  // namespace

std::chrono::milliseconds git_time_limit() { return std::chrono::milliseconds(g_time_limit_ms.load()); }
void set_git_time_limit(std::chrono::milliseconds limit) { g_time_limit_ms.store(limit.count()); }

fs::path shadow_dir_for(const fs::path& history_base, std::string_view root) {
  return history_base / hex_encode(sha256(root)).substr(0, 24);
}

const std::vector<std::string>& history_pathspec() {
  static const std::vector<std::string> spec = [] {
    static const char* const patterns[] = {
        ".git", ".git/**", ".oskel", ".oskel/**", ".env", ".env.*", "**/.env", "**/.env.*", "node_modules",
        "node_modules/**", "**/node_modules/**", "dist", "dist/**", "**/dist/**", "out", "out/**", "**/out/**",
        "build", "build/**", "**/build/**", "__pycache__", "__pycache__/**", "**/__pycache__/**", ".venv",
        ".venv/**", "venv", "venv/**", "*.aux", "**/*.aux", "*.bbl", "**/*.bbl", "*.bcf", "**/*.bcf", "*.blg",
        "**/*.blg", "*.fdb_latexmk", "**/*.fdb_latexmk", "*.fls", "**/*.fls", "*.log", "**/*.log", "*.out",
        "**/*.out", "*.synctex.gz", "**/*.synctex.gz", "*.toc", "**/*.toc", "*.pdf", "**/*.pdf",
    };
    std::vector<std::string> out{"."};
    for (const char* p : patterns) out.push_back(std::string(":(exclude)") + p);
    return out;
  }();
  return spec;
}

std::vector<std::string> with_pathspec(std::vector<std::string> args) {
  args.push_back("--");
  const auto& spec = history_pathspec();
  args.insert(args.end(), spec.begin(), spec.end());
  return args;
}

asio::awaitable<bool> history_initialized(Runtime& rt, fs::path shadow) {
  // The closure holds references only (GCC 12: lib/coroutines.hpp, rule 3).
  // `git init` writes HEAD before it makes the object store, and git refuses the folder until
  // both are there: a listing made during a first version's init would fail with "not a git
  // repository" instead of finding no versions yet.
  fs::path head = shadow / "HEAD";
  fs::path objects = shadow / "objects";
  auto probe = [&head, &objects] {
    std::error_code ec;
    (void)fs::status(head, ec);
    return !ec && fs::is_directory(objects, ec);
  };
  bool exists = false;
  try {
    exists = co_await run_blocking(rt, probe);
  } catch (...) {
    exists = false;
  }
  co_return exists;
}

asio::awaitable<GitOutput> run_git(std::string root, fs::path shadow, std::vector<std::string> args,
                                   std::map<std::string, std::string> env) {
  GitOutput result;
  try {
    // A vanished manuscript would otherwise fail the spawn (its working
    // folder) with "not found" and read as a missing git.
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
      result.err = "manuscript folder not found: " + root;
      co_return result;
    }
    process::Spec spec;
    spec.program = "git";
    spec.args = kIsolation;
    spec.args.push_back("--git-dir");
    spec.args.push_back(shadow.string());
    spec.args.push_back("--work-tree");
    spec.args.push_back(root);
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.cwd = fs::path(root);
    spec.unset_env = {"GIT_*", "LANGUAGE", "LANG", "LC_*"};
    spec.env = std::move(env);
    spec.env.insert({{"LC_ALL", "C"}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}});

    process::Options options;
    options.timeout = git_time_limit();
    options.max_output = std::numeric_limits<size_t>::max();
    // File names come back byte for byte: a name that is not UTF-8 must
    // still name its file when handed back to git or the file system.
    options.raw_out = true;

    auto run = co_await process::run(std::move(spec), std::move(options));
    if (auto* failure = std::get_if<std::string>(&run)) {
      result.err = *failure;
      result.not_found = process::is_not_found_error(*failure);
      co_return result;
    }
    auto& output = std::get<process::Output>(run);
    if (output.timed_out) {
      result.err = "git timed out";
      co_return result;
    }
    result.out = std::move(output.out);
    result.err = std::move(output.err);
    result.code = output.exit_code;
  } catch (const std::exception& e) {
    result = GitOutput{};
    result.err = e.what();
  }
  co_return result;
}

std::string git_failure_message(const GitOutput& output, const std::vector<std::string>& args) {
  if (output.not_found) return kGitMissing;
  auto err = trim_unicode(output.err);
  if (!err.empty()) return std::string(err);
  auto text = utf8_lossy(output.out);
  auto out = trim_unicode(text);
  if (!out.empty()) return std::string(out);
  size_t i = 0;
  while (i + 1 < args.size() && args[i] == "-c") i += 2;
  return "git " + (i < args.size() && args[i] != "-c" ? args[i] : std::string()) + " failed";
}

asio::awaitable<Checked<std::string>> run_git_checked(std::string root, fs::path shadow,
                                                      std::vector<std::string> args) {
  GitOutput output = co_await run_git(std::move(root), std::move(shadow), args);
  if (!output.not_found && output.code == 0) co_return Checked<std::string>(std::move(output.out));
  co_return Checked<std::string>::fail(git_failure_message(output, args));
}

void clear_stale_git_locks(const fs::path& shadow) {
  auto log = logging::get("oskel_desktop_lib::versions");
  std::error_code ec;
  // Nothing of ours writes the index outside VERSION_LOCK, so this one is stale.
  if (fs::remove(shadow / "index.lock", ec)) log->warn("[versions] removed a stale index.lock in {}", shadow.string());
  // Reference locks may also belong to git's own background upkeep; only
  // those older than any run of ours can last are taken as stale.
  auto now = fs::file_time_type::clock::now();
  auto stale = [&](const fs::path& p) {
    auto t = fs::last_write_time(p, ec);
    return !ec && now - t > git_time_limit() + std::chrono::seconds(5);
  };
  std::vector<fs::path> candidates{shadow / "HEAD.lock"};
  for (auto it = fs::recursive_directory_iterator(shadow / "refs" / "heads", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".lock") candidates.push_back(it->path());
  for (const auto& p : candidates)
    if (stale(p) && fs::remove(p, ec)) log->warn("[versions] removed a stale {}", p.string());
}

}  // namespace oskel::versions
