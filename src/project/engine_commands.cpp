// Listing, reading, writing and searching manuscript files through the
// engine's file service. The root is checked here and the engine hears the
// canonical root it was opened as; the engine confines `rel_path` itself.
// The change event carries the root exactly as the page sent it.
#include "engine_fs/engine_request.hpp"
#include "core/dispatcher.hpp"
#include "project/changed.hpp"
#include "project/commands_detail.hpp"
#include "project/roots.hpp"

namespace oskel {

namespace {

constexpr uint64_t kFsLimitMs = 30'000;
constexpr uint64_t kSearchLimitMs = 60'000;

struct SearchOptions {
  bool case_sensitive = false;
  bool whole_word = false;
  bool use_regex = false;
};

// Missing members are false; a member that is present must be a boolean.
void from_json(const json& j, SearchOptions& o) {
  if (!j.is_object())
    throw json::type_error::create(302, std::string("SearchOptions: expected an object, but is ") + j.type_name(), &j);
  auto flag = [&j](const char* key) {
    auto it = j.find(key);
    if (it == j.end()) return false;
    if (!it->is_boolean())
      throw json::type_error::create(302, std::string("SearchOptions.") + key + ": type must be boolean, but is " +
                                              it->type_name(), &*it);
    return it->get<bool>();
  };
  o.case_sensitive = flag("caseSensitive");
  o.whole_word = flag("wholeWord");
  o.use_regex = flag("useRegex");
}

// Request bodies are built outside the coroutines (GCC 12: lib/coroutines.hpp, rule 2).
json root_body(const std::string& root) { return {{"root", root}}; }
json read_body(const std::string& root, const std::string& rel) { return {{"rel_path", rel}, {"root", root}}; }
// The content (up to the whole file) is moved in, not copied once more.
json write_body(const std::string& root, const std::string& rel, std::string content) {
  return {{"content", std::move(content)}, {"rel_path", rel}, {"root", root}};
}
json search_body(const std::string& root, const std::string& query, const SearchOptions& o) {
  return {{"case_sensitive", o.case_sensitive},
          {"query", query},
          {"root", root},
          {"use_regex", o.use_regex},
          {"whole_word", o.whole_word}};
}

std::string root_text(const std::filesystem::path& root) { return utf8_lossy(root.native()); }

// The engine confines the path itself; the user's own repository folder is
// refused here first, as the local commands do.
std::optional<std::string> refuse_git_internal(const std::filesystem::path& root, const std::string& rel) {
  auto target = safe_real_path(root, rel, false);
  if (target && is_git_internal(root, *target)) return std::string(kGitInternal);
  return std::nullopt;
}

Reply tree_reply(const json& reply) {
  if (reply.is_object() && reply.contains("nodes")) return Reply::value(reply["nodes"]);
  return Reply::value(json::array());
}

Reply read_reply(const json& reply) {
  if (reply.is_object()) {
    auto it = reply.find("content");
    if (it != reply.end() && it->is_string()) return Reply::value(*it);
  }
  return Reply::value(json(""));
}

// project_write and project_write_session_file differ only in endpoint and reason.
AsyncHandler write_command(const char* endpoint, const char* reason) {
  return [endpoint, reason](Call& call) -> asio::awaitable<Reply> {
    App* app = &call.app();
    auto roots = call.inject<ProjectRoots>("roots");
    auto root = call.path("root");
    auto rel = call.path("relPath");
    auto content = call.str("content");
    auto opened = roots->require_opened(root);
    if (!opened) co_return Reply::error(opened.error());
    if (auto refused = refuse_git_internal(*opened, rel)) co_return Reply::error(*refused);
    json body = write_body(root_text(*opened), rel, std::move(content));
    auto sending = engine::engine_request(*app, endpoint, std::move(body), kFsLimitMs);
    engine::EngineResult result = co_await std::move(sending);
    if (!result.ok()) co_return Reply::error(result.error());
    std::vector<std::string> paths(1, rel);
    emit_project_changed(*app, root, reason, paths);
    co_return Reply::null();
  };
}

}  // namespace

void register_engine_file_commands(CommandTable& table) {
  table.add_async("project_tree", [](Call& call) -> asio::awaitable<Reply> {
    App* app = &call.app();
    auto roots = call.inject<ProjectRoots>("roots");
    auto root = call.path("root");
    auto opened = roots->require_opened(root);
    if (!opened) co_return Reply::error(opened.error());
    json body = root_body(root_text(*opened));
    auto sending = engine::engine_request(*app, "/v1/fs/tree", std::move(body), kFsLimitMs);
    engine::EngineResult result = co_await std::move(sending);
    if (!result.ok()) co_return Reply::error(result.error());
    co_return tree_reply(result.value());
  });

  table.add_async("project_read", [](Call& call) -> asio::awaitable<Reply> {
    App* app = &call.app();
    auto roots = call.inject<ProjectRoots>("roots");
    auto root = call.path("root");
    auto rel = call.path("relPath");
    auto opened = roots->require_opened(root);
    if (!opened) co_return Reply::error(opened.error());
    json body = read_body(root_text(*opened), rel);
    auto sending = engine::engine_request(*app, "/v1/fs/read", std::move(body), kFsLimitMs);
    engine::EngineResult result = co_await std::move(sending);
    if (!result.ok()) co_return Reply::error(result.error());
    co_return read_reply(result.value());
  });

  table.add_async("project_write", write_command("/v1/fs/write", "project-write"));
  table.add_async("project_write_session_file", write_command("/v1/fs/materialize", "project-session-write"));

  table.add_async("project_search", [](Call& call) -> asio::awaitable<Reply> {
    App* app = &call.app();
    auto roots = call.inject<ProjectRoots>("roots");
    auto root = call.path("root");
    auto query = call.str("query");
    auto options = call.opt<SearchOptions>("options").value_or(SearchOptions{});
    auto opened = roots->require_opened(root);
    if (!opened) co_return Reply::error(opened.error());
    json body = search_body(root_text(*opened), query, options);
    auto sending = engine::engine_request(*app, "/v1/fs/search", std::move(body), kSearchLimitMs);
    engine::EngineResult result = co_await std::move(sending);
    if (!result.ok()) co_return Reply::error(result.error());
    co_return Reply::value(result.value());
  });
}

}  // namespace oskel
