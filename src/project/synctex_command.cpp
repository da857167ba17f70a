// project_read_synctex: the SyncTeX data of a compiled main file, read from
// its build folder and handed over still gzip-compressed.
#include <sys/stat.h>

#include "core/dispatcher.hpp"
#include "lib/files.hpp"
#include "core/runtime.hpp"
#include "lib/text.hpp"
#include "project/build_key.hpp"
#include "project/commands_detail.hpp"
#include "project/roots.hpp"

namespace oskel {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxSynctexBytes = 30'000'000;

std::optional<ordered_json> read_synctex(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  double mtime_ms = 0;
  if (st.st_mtim.tv_sec >= 0)
    mtime_ms = static_cast<double>(static_cast<__int128>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000);
  // Bounded again while reading: a compile may grow the file meanwhile.
  std::string bytes;
  if (read_file_bounded(file, bytes, kMaxSynctexBytes, false).status != ReadStatus::Ok) return std::nullopt;
  ordered_json reply;
  reply["gzBase64"] = base64_encode(bytes);
  reply["mtimeMs"] = mtime_ms;
  return reply;
}

}  // namespace

void register_synctex_command(CommandTable& table) {
  table.add_async("project_read_synctex", [](Call& call) -> asio::awaitable<Reply> {
    auto roots = call.inject<ProjectRoots>("roots");
    auto root = call.path("root");
    auto rel = call.path("relPath");
    if (auto opened = roots->require_opened(root); !opened) co_return Reply::error(opened.error());
    fs::path file = build_dir_for(root, rel) / (file_stem(rel) + ".synctex.gz");
    // The lambda captures a pointer (GCC 12: lib/coroutines.hpp, rule 3).
    const fs::path* at = &file;
    auto result = co_await run_blocking(call.app().runtime(), [at] { return read_synctex(*at); });
    if (!result) co_return Reply::null();
    co_return Reply::value(*result);
  });
}

}  // namespace oskel
