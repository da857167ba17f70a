#include "versions/commands.hpp"

#include "project/changed.hpp"
#include "project/roots.hpp"
#include "versions/git_runner.hpp"
#include "versions/history.hpp"
#include "versions/version_lock.hpp"

namespace oskel {

namespace fs = std::filesystem;
using namespace versions;

namespace {

/// What every command checks before touching git: the root is open and the
/// application data folder is known. The root text as sent keys the history.
Checked<fs::path> opened_history_base(const Call& call, const std::string& root) {
  auto roots = call.inject<ProjectRoots>("roots");
  if (auto opened = roots->require_opened(root); !opened) return Checked<fs::path>::fail(opened.error());
  return history_base();
}

Reply text_reply(const std::string& text) { return Reply::value(json(text)); }

struct ReadTarget {
  std::string root;
  fs::path shadow;
  std::string hash;
  std::string path;  // cleaned; only for the file readers
};

/// The preamble shared by the reading commands; the error is the reply.
asio::awaitable<Checked<ReadTarget>> read_preamble(Call& call, bool with_path) {
  using Result = Checked<ReadTarget>;
  ReadTarget target{call.str("root"), {}, call.str("hash"), {}};
  std::string raw_path = with_path ? call.str("path") : std::string();
  auto base = opened_history_base(call, target.root);
  if (!base) co_return Result::fail(base.error());
  if (!is_version_hash(target.hash)) co_return Result::fail(kInvalidHash);
  if (with_path) {
    auto cleaned = clean_version_file_path(raw_path);
    if (!cleaned) co_return Result::fail(kInvalidFilePath);
    target.path = *cleaned;
  }
  target.shadow = shadow_dir_for(*base, target.root);
  if (!co_await history_initialized(call.app().runtime(), target.shadow)) co_return Result::fail(kNoHistory);
  co_return target;
}

asio::awaitable<Reply> save_command(Call& call) {
  auto root = call.str("root");
  auto label = call.opt_str("label").value_or("");
  auto base = opened_history_base(call, root);
  if (!base) co_return Reply::error(base.error());
  Checked<SavedVersion> saved = Checked<SavedVersion>::fail("");
  {
    auto guard = co_await VERSION_LOCK.acquire();
    saved = co_await save_version(call.app().runtime(), root, *base, label);
  }
  if (!saved) co_return Reply::error(saved.error());
  co_return Reply::value(saved->to_json());
}

asio::awaitable<Reply> list_command(Call& call) {
  auto root = call.str("root");
  auto base = opened_history_base(call, root);
  if (!base) co_return Reply::error(base.error());
  auto versions = co_await list_versions(call.app().runtime(), root, *base, 0);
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
  std::vector<std::string> args{"show", "--no-color", target->hash + "~1:" + target->path};
  GitOutput shown = co_await run_git(target->root, target->shadow, args);
  if (shown.not_found) co_return Reply::error(kGitMissing);
  // No parent, or no such file before this version: the file was empty then.
  co_return text_reply(shown.code == 0 ? shown.out : std::string());
}

asio::awaitable<Reply> restore_command(Call& call) {
  auto root = call.str("root");
  auto hash = call.str("hash");
  auto base = opened_history_base(call, root);
  if (!base) co_return Reply::error(base.error());
  if (!is_version_hash(hash)) co_return Reply::error(kInvalidHash);
  Checked<SavedVersion> restored = Checked<SavedVersion>::fail("");
  {
    auto guard = co_await VERSION_LOCK.acquire();
    restored = co_await restore_version(call.app().runtime(), root, *base, hash);
  }
  if (!restored) co_return Reply::error(restored.error());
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
