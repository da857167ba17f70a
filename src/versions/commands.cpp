/*
 * Answers the page's requests to save, list, inspect and restore versions of a manuscript. Each
 * handler first resolves the root it was sent to an opened one and finds the folder that holds the
 * histories; the three readers also check the hash, and the path if they take one, before their
 * git run. Saving and restoring hold VERSION_LOCK for the whole operation, while listing and
 * reading run without it. A failed check ends the request with its error as the reply.
 */
#include "versions/commands.hpp"

#include "lib/text.hpp"
#include "project/changed.hpp"
#include "project/roots.hpp"
#include "versions/git_runner.hpp"
#include "versions/history.hpp"
#include "versions/version_lock.hpp"

namespace oskel {

namespace fs = std::filesystem;
using namespace versions;

namespace {

/// What every command checks before touching git: the root is open and
/// still the folder that was opened, and the application data folder is
/// known. From here on only the canonical root is used: it is git's work
/// tree and keys the history.
struct HistoryTarget {
  OpenedRoot root;
  fs::path base;
  std::string root_text() const { return root.path.native(); }
};

// The root is resolved before the base is looked up, so a root that is not open is the error
// reported when both fail.
Checked<HistoryTarget> opened_history(const Call& call, const std::string& root) {
  auto roots = call.inject<ProjectRoots>("roots");
  auto opened = roots->require_opened_root(root);
  if (!opened) return Checked<HistoryTarget>::fail(opened.error());
  auto base = history_base();
  if (!base) return Checked<HistoryTarget>::fail(base.error());
  return HistoryTarget{*opened, *base};
}

// git writes file contents as they are; the page gets text.
Reply text_reply(const std::string& bytes) { return Reply::value(json(utf8_lossy(bytes))); }

struct ReadTarget {
  std::string root;
  fs::path shadow;
  std::string hash;
  std::string path;  // cleaned; only for the file readers
};

/// The preamble shared by the reading commands; the error is the reply.
asio::awaitable<Checked<ReadTarget>> read_preamble(Call& call, bool with_path) {
  using Result = Checked<ReadTarget>;
  std::string sent_root = call.path("root");
  ReadTarget target{{}, {}, call.path("hash"), {}};
  std::string raw_path = with_path ? call.path("path") : std::string();
  auto history = opened_history(call, sent_root);
  if (!history) co_return Result::fail(history.error());
  // The hash becomes part of a git argument, so its form is checked before any command is built.
  if (!is_version_hash(target.hash)) co_return Result::fail(kInvalidHash);
  if (with_path) {
    auto cleaned = clean_version_file_path(raw_path);
    if (!cleaned) co_return Result::fail(kInvalidFilePath);
    target.path = *cleaned;
  }
  target.root = history->root_text();
  target.shadow = shadow_dir_for(history->base, target.root);
  // Checked before git is run, so that a manuscript without a history is answered with kNoHistory
  // and not with git's own complaint.
  if (!co_await history_initialized(call.app().runtime(), target.shadow)) co_return Result::fail(kNoHistory);
  co_return target;
}

asio::awaitable<Reply> save_command(Call& call) {
  auto root = call.path("root");
  auto label = call.opt_path("label").value_or("");
  auto history = opened_history(call, root);
  if (!history) co_return Reply::error(history.error());
  // Declared outside the braces so that the result outlives the guard: the lock is released before
  // the reply is built.
  Checked<SavedVersion> saved = Checked<SavedVersion>::fail("");
  {
    auto guard = co_await VERSION_LOCK.acquire();
    saved = co_await save_version(call.app().runtime(), history->root_text(), history->base, label);
  }
  if (!saved) co_return Reply::error(saved.error());
  co_return Reply::value(saved->to_json());
}

asio::awaitable<Reply> list_command(Call& call) {
  auto root = call.path("root");
  auto history = opened_history(call, root);
  if (!history) co_return Reply::error(history.error());
  // A count of 0 asks for the default of 50. No lock is taken, so a list can be answered while a
  // save is running.
  auto versions = co_await list_versions(call.app().runtime(), history->root_text(), history->base, 0);
  if (!versions) co_return Reply::error(versions.error());
  json list = json::array();
  for (const auto& v : *versions) list.push_back(v.to_json());
  co_return Reply::value(list);
}

asio::awaitable<Reply> diff_command(Call& call) {
  auto target = co_await read_preamble(call, false);
  if (!target) co_return Reply::error(target.error());
  std::vector<std::string> args{"show", "--no-color", "--format=", "--stat", "--patch", target->hash};
  auto shown = co_await run_git_checked(target->root, target->shadow, args);
  if (!shown) co_return Reply::error(shown.error());
  co_return text_reply(*shown);
}

asio::awaitable<Reply> file_command(Call& call) {
  auto target = co_await read_preamble(call, true);
  if (!target) co_return Reply::error(target.error());
  std::vector<std::string> args{"show", "--no-color", target->hash + ":" + target->path};
  auto shown = co_await run_git_checked(target->root, target->shadow, args);
  if (!shown) co_return Reply::error(shown.error());
  co_return text_reply(*shown);
}

asio::awaitable<Reply> file_before_command(Call& call) {
  auto target = co_await read_preamble(call, true);
  if (!target) co_return Reply::error(target.error());
  // The suffix ~1 means the first parent: for hash H and path a.tex git is asked for H~1:a.tex,
  // the file one version earlier.
  std::vector<std::string> args{"show", "--no-color", target->hash + "~1:" + target->path};
  // Plain run_git, because a nonzero exit must reach the choice below; only a missing git is
  // answered with an error.
  GitOutput shown = co_await run_git(target->root, target->shadow, args);
  if (shown.not_found) co_return Reply::error(kGitMissing);
  // No parent, or no such file before this version: the file was empty then.
  co_return text_reply(shown.code == 0 ? shown.out : std::string());
}

asio::awaitable<Reply> restore_command(Call& call) {
  auto root = call.path("root");
  auto hash = call.path("hash");
  auto history = opened_history(call, root);
  if (!history) co_return Reply::error(history.error());
  if (!is_version_hash(hash)) co_return Reply::error(kInvalidHash);
  Checked<SavedVersion> restored = Checked<SavedVersion>::fail("");
  {
    // restore_version makes its own saves, which need this lock, so one hold here spans the safety
    // version, the checkout and the final version.
    auto guard = co_await VERSION_LOCK.acquire();
    restored = co_await restore_version(call.app().runtime(), history->root, history->base, hash);
  }
  if (!restored) co_return Reply::error(restored.error());
  // Sent only after a restore that succeeded, with the root as the page sent it rather than the
  // canonical text git was given.
  emit_project_changed(call.app(), root, "version-restore", {});
  co_return Reply::value(restored->to_json());
}

}  // namespace

void register_versions_commands(CommandTable& table) {
  table.add_async("project_save_version", save_command);
  table.add_async("project_list_versions", list_command);
  table.add_async("project_version_diff", diff_command);
  table.add_async("project_version_file", file_command);
  table.add_async("project_version_file_before", file_before_command);
  table.add_async("project_restore_version", restore_command);
}

}  // namespace oskel
