// Opening and creating manuscripts: a folder joins the allow-list (for good)
// and is registered with the engine. Folder pickers are the host's native
// dialogs, shown on the main thread while the task waits.
#include <sys/stat.h>

#include <cerrno>

#include "engine_fs/engine_request.hpp"
#include "app/dispatcher.hpp"
#include "host/await.hpp"
#include "lib/text.hpp"
#include "project/commands_detail.hpp"
#include "project/roots.hpp"

namespace oskel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUntitled = "Untitled manuscript";

host::OpenDialog folder_dialog(std::string title, std::optional<std::string> start) {
  host::OpenDialog d;
  d.title = std::move(title);
  d.directory = true;
  d.start_dir = std::move(start);
  return d;
}

Reply engine_reply(const engine::EngineResult& result, bool mark_new) {
  if (!result.ok()) return Reply::error(result.error());
  json value = result.value();
  if (mark_new && value.is_object()) value["isNew"] = true;
  return Reply::value(value);
}

// ---- project_create: the folder part -----------------------------------------

// Creates the new manuscript folder exclusively: two creates never share one.
Checked<fs::path> make_manuscript_folder(const std::optional<std::string>& name,
                                         const std::optional<std::string>& base_dir) {
  fs::path base = (base_dir && !trim_unicode(*base_dir).empty()) ? fs::path(*base_dir) : default_manuscripts_dir();
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec || !fs::is_directory(base, ec))
    return Checked<fs::path>::fail("cannot create manuscripts folder: " + os_error_text(ec ? ec.value() : ENOTDIR));
  std::string folder = sanitize_segment(name.value_or(""));
  if (folder.empty()) folder = kUntitled;
  for (int attempt = 0;; ++attempt) {
    fs::path dir = base / next_available_dir_name(base, folder);
    if (::mkdir(dir.c_str(), 0777) == 0) {
      auto canonical = canonicalize(dir);
      if (!canonical) return Checked<fs::path>::fail("cannot open folder: " + canonical.error());
      return *canonical;
    }
    // Taken since it was looked up: try the next free name.
    if (errno != EEXIST || attempt >= 1000)
      return Checked<fs::path>::fail("cannot create manuscript folder: " + os_error_text(errno));
  }
}

}  // namespace

void register_open_commands(CommandTable& table) {
  table.add_async("project_open", [](Call& call) -> asio::awaitable<Reply> {
    App* app = &call.app();
    auto roots = call.inject<ProjectRoots>("roots");
    auto picking = host::ask_one(app->host(), folder_dialog("", std::nullopt));
    std::optional<std::string> picked = co_await std::move(picking);
    if (!picked) co_return Reply::null();
    auto canonical = canonicalize(*picked);
    if (!canonical) co_return Reply::error("cannot open folder: " + canonical.error());
    roots->authorize(*canonical);
    auto registering = engine::authorize_root(*app, utf8_lossy(canonical->native()));
    engine::EngineResult result = co_await std::move(registering);
    co_return engine_reply(result, false);
  });

  table.add_async("project_open_root", [](Call& call) -> asio::awaitable<Reply> {
    App* app = &call.app();
    auto roots = call.inject<ProjectRoots>("roots");
    auto root = call.str("root");
    auto canonical = canonical_path(root);
    if (!canonical) co_return Reply::error(kRootNotOpen);
    if (!roots->is_opened(*canonical)) {
      // Not opened before (or forgotten): the user confirms the folder.
      auto picking = host::ask_one(app->host(), folder_dialog("Open manuscript folder", canonical->native()));
      std::optional<std::string> picked = co_await std::move(picking);
      if (!picked) co_return Reply::null();
      auto chosen = canonicalize(*picked);
      if (!chosen) co_return Reply::error("cannot open folder: " + chosen.error());
      if (!same_path(chosen->native(), canonical->native()))
        co_return Reply::error("selected folder does not match the manuscript root");
    }
    roots->authorize(*canonical);
    auto registering = engine::authorize_root(*app, utf8_lossy(canonical->native()));
    engine::EngineResult result = co_await std::move(registering);
    co_return engine_reply(result, false);
  });

  table.add_async("project_create", [](Call& call) -> asio::awaitable<Reply> {
    App* app = &call.app();
    auto roots = call.inject<ProjectRoots>("roots");
    auto name = call.opt_str("name");
    auto base_dir = call.opt_str("baseDir");
    auto folder = make_manuscript_folder(name, base_dir);
    if (!folder) co_return Reply::error(folder.error());
    roots->authorize(*folder);
    auto registering = engine::authorize_root(*app, utf8_lossy(folder->native()));
    engine::EngineResult result = co_await std::move(registering);
    co_return engine_reply(result, true);
  });

  table.add_async("project_choose_base_dir", [](Call& call) -> asio::awaitable<Reply> {
    App* app = &call.app();
    auto picking = host::ask_one(app->host(), folder_dialog("Choose manuscripts folder", std::nullopt));
    std::optional<std::string> picked = co_await std::move(picking);
    if (!picked) co_return Reply::null();
    auto canonical = canonicalize(*picked);
    if (!canonical) co_return Reply::error("cannot open folder: " + canonical.error());
    co_return Reply::value(json(utf8_lossy(canonical->native())));
  });
}

}  // namespace oskel
