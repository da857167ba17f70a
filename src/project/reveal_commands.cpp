// Small commands: reveal in the file manager (a task: the file manager may
// take its time, and the window must not wait), the SSH host list and the
// default manuscripts folder (inline on the main thread).
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/dispatcher.hpp"
#include "host/await.hpp"
#include "lib/paths.hpp"
#include "lib/text.hpp"
#include "project/commands_detail.hpp"
#include "project/roots.hpp"

namespace oskel {

namespace fs = std::filesystem;

namespace {

asio::awaitable<Reply> reveal(App& app, fs::path path) {
  auto revealing = host::reveal(app.host(), path.native());
  host::Status failure = co_await std::move(revealing);
  co_return failure ? Reply::error(*failure) : Reply::null();
}

// Quietly does nothing for anything that is not an opened manuscript or inside
// one, or a manuscripts folder the user gave (Settings shows it).
std::optional<fs::path> reveal_target(const ProjectRoots& roots, const std::string& path) {
  if (trim_unicode(path).empty()) return std::nullopt;
  if (auto base = accepted_base_dir(roots, path)) {
    // The default may not exist yet: made as a new manuscript would make it.
    std::error_code ec;
    fs::create_directories(*base, ec);
    return canonical_path(*base);
  }
  auto canonical = canonical_path(path);
  if (!canonical || !roots.is_within_opened(*canonical)) return std::nullopt;
  return canonical;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  for (size_t pos = 0; pos < text.size();) {
    size_t here = pos;
    bool space = is_unicode_space(next_code_point(text, pos));
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

/// Host names of the `Host` lines of ~/.ssh/config, patterns and negations
/// left out, first appearance kept.
std::vector<std::string> ssh_config_hosts() {
  auto home = home_env();
  if (!home) return {};
  std::ifstream in(fs::path(*home) / ".ssh" / "config", std::ios::binary);
  if (!in) return {};
  std::stringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  if (utf8_lossy(text) != text) return {};

  std::vector<std::string> hosts;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    line = trim_unicode(line);
    if (line.size() < 5) continue;
    if (line.substr(0, 5) != "Host " && line.substr(0, 5) != "host ") continue;
    for (auto word : split_words(line.substr(5))) {
      if (word.find_first_of("!*?") != std::string_view::npos) continue;
      if (std::find(hosts.begin(), hosts.end(), word) != hosts.end()) continue;
      hosts.emplace_back(word);
    }
    if (last) break;
  }
  return hosts;
}

}  // namespace

void register_reveal_commands(CommandTable& table) {
  table.add_async("project_reveal", [](Call& call) -> asio::awaitable<Reply> {
    auto roots = call.inject<ProjectRoots>("roots");
    auto target = reveal_target(*roots, call.path("path"));
    if (!target) co_return Reply::null();
    auto revealing = reveal(call.app(), std::move(*target));
    co_return co_await std::move(revealing);
  });
  table.add_async("project_reveal_path", [](Call& call) -> asio::awaitable<Reply> {
    auto roots = call.inject<ProjectRoots>("roots");
    auto root = roots->require_opened(call.path("root"));
    if (!root) co_return Reply::error(root.error());
    auto rel = call.path("relPath");
    auto target = safe_real_path(*root, rel.empty() ? "." : rel, true);
    if (!target) co_return Reply::error(target.error());
    auto revealing = reveal(call.app(), *target);
    co_return co_await std::move(revealing);
  });
  table.add_sync("project_ssh_hosts", [](Call&) { return Reply::value(json(ssh_config_hosts())); });
  table.add_sync("project_default_base_dir",
                 [](Call&) { return Reply::value(json(utf8_lossy(default_manuscripts_dir().native()))); });
}

}  // namespace oskel
