// Opening and creating manuscripts: a folder joins the allow-list (for good)
// and is registered with the engine. Folder pickers are the host's native
// dialogs, shown on the main thread while the task waits.
#include <sys/stat.h>

#include <cerrno>

#include "engine_fs/engine_request.hpp"
#include "core/dispatcher.hpp"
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

// A picked folder in canonical form, or the system's text of why not. Roots
// are folders only.
Checked<fs::path> canonical_folder(const std::string& picked) {
  auto canonical = canonicalize(picked);
  if (!canonical) return canonical;
  std::error_code ec;
  if (!fs::is_directory(*canonical, ec)) return Checked<fs::path>::fail(os_error_text(ENOTDIR));
  return canonical;
}

// Registers the folder with the engine and lists it only when the engine
// took it: a root the engine refused would be open natively and nowhere else.
asio::awaitable<Reply> open_folder(App& app, std::shared_ptr<ProjectRoots> roots, fs::path folder, bool mark_new) {
  auto registering = engine::authorize_root(app, utf8_lossy(folder.native()));
  engine::EngineResult result = co_await std::move(registering);
  if (result.ok()) roots->authorize(folder);
  co_return engine_reply(result, mark_new);
}

// ---- project_create: the folder part -----------------------------------------

constexpr const char* kBaseNotChosen = "manuscripts folder was not chosen by the user: choose it with the folder dialog";

}  // namespace

Checked<fs::path> accepted_base_dir(const ProjectRoots& roots, const std::optional<std::string>& base_dir) {
  fs::path fallback = default_manuscripts_dir();
  if (!base_dir || trim_unicode(*base_dir).empty()) return fallback;
  const std::string& text = *base_dir;
  if (same_path(text, fallback.native())) return fallback;
  if (text.front() != '/') return Checked<fs::path>::fail(kBaseNotChosen);
  auto canonical = canonical_path(text);
  if (!canonical) return Checked<fs::path>::fail(kBaseNotChosen);
  auto fallback_canonical = canonical_path(fallback);
  if (fallback_canonical && *fallback_canonical == *canonical) return *canonical;
  if (roots.is_chosen_base_dir(*canonical) || roots.is_opened_unchanged(*canonical)) return *canonical;
  return Checked<fs::path>::fail(kBaseNotChosen);
}

namespace {

// Creates the new manuscript folder exclusively: two creates never share one.
Checked<fs::path> make_manuscript_folder(const ProjectRoots& roots, const std::optional<std::string>& name,
                                         const std::optional<std::string>& base_dir) {
  auto accepted = accepted_base_dir(roots, base_dir);
  if (!accepted) return accepted;
  const fs::path& base = *accepted;
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec || !fs::is_directory(base, ec))
    return Checked<fs::path>::fail("cannot create manuscripts folder: " + os_error_text(ec ? ec.value() : ENOTDIR));
  std::string folder = sanitize_segment(name.value_or(""));
  if (folder.empty()) folder = kUntitled;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto free_name = next_available_dir_name(base, folder);
    if (!free_name) break;
    fs::path dir = base / *free_name;
    if (::mkdir(dir.c_str(), 0777) == 0) {
      auto canonical = canonicalize(dir);
      if (!canonical) return Checked<fs::path>::fail("cannot open folder: " + canonical.error());
      return *canonical;
    }
    // Taken since it was looked up: try the next free name.
    if (errno != EEXIST) return Checked<fs::path>::fail("cannot create manuscript folder: " + os_error_text(errno));
  }
  return Checked<fs::path>::fail("cannot create manuscript folder: " + os_error_text(EEXIST));
}

}  // namespace

void register_open_commands(CommandTable& table) {
  table.add_async("project_open", [](Call& call) -> asio::awaitable<Reply> {
    App* app = &call.app();
    auto roots = call.inject<ProjectRoots>("roots");
    auto picking = host::ask_one(app->host(), folder_dialog("", std::nullopt));
    std::optional<std::string> picked = co_await std::move(picking);
    if (!picked) co_return Reply::null();
    auto folder = canonical_folder(*picked);
    if (!folder) co_return Reply::error("cannot open folder: " + folder.error());
    auto opening = open_folder(*app, roots, *folder, false);
    Reply reply = co_await std::move(opening);
    co_return reply;
  });

  table.add_async("project_open_root", [](Call& call) -> asio::awaitable<Reply> {
    App* app = &call.app();
    auto roots = call.inject<ProjectRoots>("roots");
    auto root = call.path("root");
    if (root.empty() || root.front() != '/') co_return Reply::error(kRootNotAbsolute);
    auto canonical = canonical_path(root);
    std::error_code ec;
    if (!canonical || !fs::is_directory(*canonical, ec)) co_return Reply::error(kRootNotOpen);
    // Not opened before, forgotten, or another folder now stands there: the
    // user confirms the folder.
    if (!roots->is_opened_unchanged(*canonical)) {
      auto picking = host::ask_one(app->host(), folder_dialog("Open manuscript folder", canonical->native()));
      std::optional<std::string> picked = co_await std::move(picking);
      if (!picked) co_return Reply::null();
      auto chosen = canonical_folder(*picked);
      if (!chosen) co_return Reply::error("cannot open folder: " + chosen.error());
      if (!same_path(chosen->native(), canonical->native()))
        co_return Reply::error("selected folder does not match the manuscript root");
    }
    auto opening = open_folder(*app, roots, *canonical, false);
    Reply reply = co_await std::move(opening);
    co_return reply;
  });

  table.add_async("project_create", [](Call& call) -> asio::awaitable<Reply> {
    App* app = &call.app();
    auto roots = call.inject<ProjectRoots>("roots");
    auto name = call.opt_path("name");
    auto base_dir = call.opt_path("baseDir");
    auto folder = make_manuscript_folder(*roots, name, base_dir);
    if (!folder) co_return Reply::error(folder.error());
    auto opening = open_folder(*app, roots, *folder, true);
    Reply reply = co_await std::move(opening);
    co_return reply;
  });

  table.add_async("project_choose_base_dir", [](Call& call) -> asio::awaitable<Reply> {
    App* app = &call.app();
    auto roots = call.inject<ProjectRoots>("roots");
    auto picking = host::ask_one(app->host(), folder_dialog("Choose manuscripts folder", std::nullopt));
    std::optional<std::string> picked = co_await std::move(picking);
    if (!picked) co_return Reply::null();
    auto canonical = canonical_folder(*picked);
    if (!canonical) co_return Reply::error("cannot open folder: " + canonical.error());
    // The user's choice: project_create may now create in it, also after a restart.
    roots->add_base_dir(*canonical);
    co_return Reply::value(json(utf8_lossy(canonical->native())));
  });
}

}  // namespace oskel
