#include "library/commands.hpp"

#include <cstdlib>

#include "dropped/dropped_paths.hpp"
#include "lib/files.hpp"
#include "lib/log.hpp"
#include "lib/text.hpp"
#include "core/runtime.hpp"
#include "host/await.hpp"
#include "library/engine_calls.hpp"
#include "library/store.hpp"
#include "library/translate.hpp"

namespace oskel {

namespace fs = std::filesystem;
using library::Result;

namespace {

auto logger() { return logging::get("oskel_desktop_lib::library"); }

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

/// Files the user chose in the import dialog: the only sources, besides
/// dropped files, that the page may ask to copy into the store.
class PickedPdfs : public dropped::PathRegistry {};

std::shared_ptr<PickedPdfs> picked_pdfs(App& app) {
  if (auto registry = app.state<PickedPdfs>()) return registry;
  app.manage(std::make_shared<PickedPdfs>());  // a racing first call keeps one registry
  return app.state<PickedPdfs>();
}

constexpr const char* kSourceNotGiven = "source file was not picked or dropped by the user";

/// The page names the file; only a file the user handed over may be copied.
bool user_gave_source(App& app, const std::string& source) {
  if (source.empty() || source.front() != '/') return false;
  if (picked_pdfs(app)->contains_or_resolves_to(source)) return true;
  auto dropped = app.state<dropped::DroppedPaths>();
  return dropped && dropped->contains_or_resolves_to(source);
}

/// The file `source` named when the user picked or dropped it.
std::optional<FileIdentity> given_identity(App& app, const std::string& source) {
  if (auto id = picked_pdfs(app)->identity(source)) return id;
  auto dropped = app.state<dropped::DroppedPaths>();
  if (auto id = dropped ? dropped->identity(source) : std::nullopt) return id;
  // Given, but it named no file then: nothing may be copied in its place.
  return FileIdentity{};
}

/// A required text argument, refused when blank; used exactly as sent.
std::string required_text(Call& call, const char* key, std::optional<Reply>& refusal) {
  std::string value = call.path(key);
  if (!refusal && library::is_blank(value)) refusal = Reply::error(std::string(key) + " must be a non-empty string");
  return value;
}

constexpr const char* kNulInChoice = "the chosen file's address holds a NUL byte";

/// A dialog's choice as a local path: paths as they are, local file URLs
/// (empty host or "localhost") as their decoded path, other URLs not at all.
/// A decoded path holding a NUL byte is returned as it is, for the caller to
/// refuse (it would name another file once cut there).
std::optional<std::string> local_path(const std::string& choice) {
  size_t colon = choice.find(':');
  bool has_scheme = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(choice[0]));
  for (size_t i = 0; has_scheme && i < colon; ++i) {
    char c = choice[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') has_scheme = false;
  }
  if (choice.empty() || choice[0] == '/' || !has_scheme) return choice.empty() ? std::nullopt : std::optional(choice);
  std::string scheme = choice.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "file" || choice.compare(colon, 3, "://") != 0) return std::nullopt;
  std::string rest = choice.substr(colon + 3);
  size_t slash = rest.find('/');
  std::string host = rest.substr(0, slash);
  if (slash == std::string::npos || !(host.empty() || host == "localhost")) return std::nullopt;
  std::string encoded = rest.substr(slash);
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  return percent_decode(encoded);
}

host::DialogFilter pdf_filter() { return {"PDF", {"pdf"}}; }

/// Copies into the store and tells the engine where the store is.
asio::awaitable<Reply> store_copy(App& app, std::string paper_id, std::string source,
                                  std::optional<FileIdentity> picked) {
  auto root = library::pdf_store_dir();
  if (!root) co_return Reply::error(root.error());
  auto copy = [root = *root, paper_id, source, picked] {
    return library::copy_pdf_into_library(root, paper_id, source, picked);
  };
  auto dest = co_await run_blocking(app.runtime(), std::move(copy));
  if (!dest) co_return Reply::error(dest.error());
  co_await library::authorize_store(app);
  json reply = json::object();
  reply["path"] = path_text(*dest);
  co_return Reply::value(reply);
}

asio::awaitable<Reply> pick_pdfs(Call& call) {
  // Tests replace the dialog with a fixed list of paths.
  if (const char* env = std::getenv("OSKEL_E2E_PICK_PDFS"); env && *env && utf8_lossy(env) == env) {
    json paths = json::array();
    std::string_view rest(env);
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view piece = rest.substr(0, nl);
      if (!piece.empty()) paths.push_back(std::string(piece));
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    picked_pdfs(call.app())->record(paths.get<std::vector<std::string>>());
    co_return Reply::value(paths);
  }
  host::OpenDialog options;
  options.title = "Import PDFs";
  options.filters = {pdf_filter()};
  options.multiple = true;
  auto chosen = co_await host::ask_open(call.app().host(), std::move(options));
  json paths = json::array();
  if (chosen)
    for (const auto& c : *chosen)
      if (auto p = local_path(c)) {
        if (p->find('\0') != std::string::npos) {
          logger()->warn("[library] refused a picked file whose address holds a NUL byte");
          co_return Reply::error(kNulInChoice);
        }
        paths.push_back(*p);
      }
  picked_pdfs(call.app())->record(paths.get<std::vector<std::string>>());
  co_return Reply::value(paths);
}

asio::awaitable<Reply> attach_pdf(Call& call) {
  std::optional<Reply> refusal;
  std::string paper_id = required_text(call, "paperId", refusal);
  if (refusal) co_return *refusal;
  if (auto folder = library::paper_folder(paper_id); !folder) co_return Reply::error(folder.error());
  host::OpenDialog options;
  options.title = "Attach PDF";
  options.filters = {pdf_filter()};
  auto chosen = co_await host::ask_open(call.app().host(), std::move(options));
  if (!chosen || chosen->empty()) co_return Reply::null();
  auto source = local_path(chosen->front());
  if (!source) co_return Reply::null();
  if (source->find('\0') != std::string::npos) {
    logger()->warn("[library] refused a picked file whose address holds a NUL byte");
    co_return Reply::error(kNulInChoice);
  }
  // The file chosen is the one that is copied, whatever stands there later.
  co_return co_await store_copy(call.app(), paper_id, *source, std::nullopt);
}

asio::awaitable<Reply> store_pdf(Call& call) {
  std::optional<Reply> refusal;
  std::string paper_id = required_text(call, "paperId", refusal);
  std::string source = required_text(call, "sourcePath", refusal);
  if (refusal) co_return *refusal;
  if (auto folder = library::paper_folder(paper_id); !folder) co_return Reply::error(folder.error());
  if (!user_gave_source(call.app(), source)) co_return Reply::error(kSourceNotGiven);
  co_return co_await store_copy(call.app(), paper_id, source, given_identity(call.app(), source));
}

/// The blocking part of a read from the store: `path` confined to the store
/// (refused outside it), then `use` on the file it names. Every read of a
/// stored PDF goes through here.
template <class Use>
auto in_store(std::string path, Use use) {
  return [path = std::move(path), use = std::move(use)] {
    auto resolved = library::resolve_in_store(path);
    if (!resolved) return Reply::error(resolved.error());
    return use(*resolved);
  };
}

asio::awaitable<Reply> read_pdf(Call& call) {
  std::optional<Reply> refusal;
  std::string path = required_text(call, "path", refusal);
  if (refusal) co_return *refusal;
  auto read = in_store(path, [](const fs::path& file) {
    std::string bytes;
    if (auto ec = library::read_whole_file(file, bytes)) return Reply::error("cannot read PDF: " + os_error_text(ec));
    return Reply::bytes(std::move(bytes));
  });
  co_return co_await run_blocking(call.app().runtime(), std::move(read));
}

/// Longest piece one range read returns: a reader asks for far less.
constexpr uint64_t kMaxRangeBytes = 16u << 20;

/// A piece of a stored PDF, for a reader that loads a large document by
/// ranges. Confined to the store exactly as `library_read_pdf`.
asio::awaitable<Reply> read_pdf_range(Call& call) {
  std::optional<Reply> refusal;
  std::string path = required_text(call, "path", refusal);
  auto offset = call.get<uint64_t>("offset");
  auto length = call.get<uint64_t>("length");
  if (refusal) co_return *refusal;
  if (length > kMaxRangeBytes) co_return Reply::error("length must be at most " + std::to_string(kMaxRangeBytes) + " bytes");
  auto read = in_store(path, [offset, length](const fs::path& file) {
    std::string bytes;
    uint64_t size = 0;
    if (auto ec = library::read_file_range(file, offset, static_cast<size_t>(length), bytes, size))
      return Reply::error("cannot read PDF: " + os_error_text(ec));
    return Reply::bytes(std::move(bytes));
  });
  co_return co_await run_blocking(call.app().runtime(), std::move(read));
}

/// The size of a stored PDF: where a range reader starts.
asio::awaitable<Reply> stat_pdf(Call& call) {
  std::optional<Reply> refusal;
  std::string path = required_text(call, "path", refusal);
  if (refusal) co_return *refusal;
  auto stat = in_store(path, [](const fs::path& file) {
    std::string none;
    uint64_t size = 0;
    if (auto ec = library::read_file_range(file, 0, 0, none, size)) return Reply::error("cannot read PDF: " + os_error_text(ec));
    return Reply::value(json{{"size", size}});
  });
  co_return co_await run_blocking(call.app().runtime(), std::move(stat));
}

asio::awaitable<Reply> remove_pdfs(Call& call) {
  std::optional<Reply> refusal;
  std::string paper_id = required_text(call, "paperId", refusal);
  if (refusal) co_return *refusal;
  auto root = library::pdf_store_dir();
  if (!root) co_return Reply::error(root.error());
  auto folder = library::paper_folder(paper_id);
  if (!folder) co_return Reply::error(folder.error());
  auto remove = [dir = *root / *folder] { return library::remove_tree_no_follow(dir); };
  auto ec = co_await run_blocking(call.app().runtime(), std::move(remove));
  if (ec) co_return Reply::error("cannot remove PDFs: " + os_error_text(ec));
  co_return Reply::null();
}

asio::awaitable<Reply> clear_store(Call& call) {
  auto root = library::pdf_store_dir();
  if (!root) co_return Reply::error(root.error());
  auto remove = [dir = *root] { return library::remove_tree_no_follow(dir); };
  auto ec = co_await run_blocking(call.app().runtime(), std::move(remove));
  if (ec) co_return Reply::error("cannot clear library store: " + os_error_text(ec));
  co_return Reply::null();
}

asio::awaitable<Reply> save_text_file(Call& call) {
  std::string default_name = call.path("defaultName");
  std::string content = call.str("content");
  // The host's save dialog asks before replacing an existing file.
  host::SaveDialog options;
  options.title = "Export";
  options.default_name = default_name;
  auto chosen = co_await host::ask_save(call.app().host(), std::move(options));
  if (!chosen) co_return Reply::null();
  auto path = local_path(*chosen);
  if (!path) co_return Reply::null();
  auto write = [target = fs::path(*path), content = std::move(content)] {
    return library::write_file_atomically(target, content);
  };
  auto ec = co_await run_blocking(call.app().runtime(), std::move(write));
  if (ec) co_return Reply::error("cannot save file: " + os_error_text(ec));
  co_return Reply::value(json(utf8_lossy(*path)));
}

asio::awaitable<Reply> translate_pdf(Call& call) {
  std::optional<Reply> refusal;
  std::string path = required_text(call, "path", refusal);
  std::string lang = library::target_language(call.str("targetLang"));
  auto pages = library::page_selection(call.opt<std::vector<uint64_t>>("pages"));
  if (refusal) co_return *refusal;

  App& app = call.app();
  auto resolve = [path] { return library::resolve_in_store(path); };
  auto resolved = co_await run_blocking(app.runtime(), std::move(resolve));
  if (!resolved) co_return Reply::error(resolved.error());

  // The engine may have restarted since the last store and forgotten the
  // folder; admit it again first. Without an engine there is no point in
  // waiting a second time for the translation itself.
  if (auto failure = co_await library::try_authorize_store(app)) {
    if (*failure == "engine is not running") co_return Reply::error(*failure);
    logger()->warn("[library] could not authorize the PDF store with the engine: {}", *failure);
  }

  json request = library::translation_request(path_text(*resolved), pages, lang);
  auto reply = co_await library::engine_post(app, "/v1/translations/pdf", std::move(request), library::kTranslateLimitMs);
  if (!reply) co_return Reply::error(reply.error());
  auto pdf_path = library::translated_pdf_path(*reply);
  if (!pdf_path) co_return Reply::error(pdf_path.error());

  // The engine names the file; it need not lie in the store.
  std::string bytes;
  try {
    auto read = [&bytes, file = fs::path(*pdf_path)] { return library::read_whole_file(file, bytes); };
    auto ec = co_await run_blocking(app.runtime(), std::move(read));
    if (ec) co_return Reply::error(library::kNoTranslatedPdf);
  } catch (const std::exception&) {
    co_return Reply::error(library::kNoTranslatedPdf);
  }
  co_return Reply::value(library::translated_pdf_reply(*reply, bytes, lang));
}

}  // namespace

void register_library_commands(CommandTable& table) {
  table.add_async("library_pick_pdfs", pick_pdfs);
  table.add_async("library_attach_pdf", attach_pdf);
  table.add_async("library_store_pdf", store_pdf);
  table.add_async("library_read_pdf", read_pdf);
  table.add_async("library_read_pdf_range", read_pdf_range);
  table.add_async("library_stat_pdf", stat_pdf);
  table.add_async("library_remove_pdfs", remove_pdfs);
  table.add_async("library_clear_store", clear_store);
  table.add_async("library_save_text_file", save_text_file);
  table.add_async("library_translate_pdf", translate_pdf);
}

}  // namespace oskel
