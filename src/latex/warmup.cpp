/*
 * Copies a seed into tectonic's cache, asks tectonic for its version, and compiles a sample
 * document unless a marker for that version exists. The seed goes first, so the compile can
 * already use what it brought. Each marker is written after its step ended without a reported
 * error, so an interrupted step runs again at a later launch. Both compiler runs share one program
 * path, environment and time limit.
 */
#include "latex/warmup.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "latex/compile.hpp"
#include "latex/compiler_run.hpp"
#include "core/app.hpp"
#include "lib/json.hpp"
#include "lib/paths.hpp"
#include "lib/text.hpp"
#include "project/path_rules.hpp"

namespace oskel::latex {

namespace fs = std::filesystem;

// Markers do not depend on this text, so a change here reaches installations that are already warm
// only when `kWarmupRevision` rises with it.
const std::string_view kWarmupDocument =
    "\\documentclass{article}\n"
    "\\usepackage[T1]{fontenc}\\usepackage{lmodern}\\usepackage[english]{babel}\n"
    "\\usepackage{amsmath,amssymb,amsfonts,amsthm,mathtools}\\usepackage{graphicx}\\usepackage{xcolor}\n"
    "\\usepackage[hidelinks]{hyperref}\\usepackage{geometry}\\usepackage{booktabs}\\usepackage{multirow}"
    "\\usepackage{array}\n"
    "\\usepackage{caption}\\usepackage{subcaption}\\usepackage{enumitem}\\usepackage{url}\\usepackage{microtype}\n"
    "\\usepackage[numbers]{natbib}\\usepackage{listings}\\usepackage{algorithm}\\usepackage{algpseudocode}\n"
    "\\begin{document}warm $E=mc^2$ \\[\\int_0^1 x^2\\,dx=\\tfrac13.\\]\n"
    "\\begin{table}\\centering\\begin{tabular}{lr}\\toprule A&1\\\\\\bottomrule\\end{tabular}\\end{table}"
    "\\end{document}\n";

namespace {

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

bool write_text(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the stream is tested, so an error in the last flush, such as a full disk, also
  // counts as a failure.
  out.close();
  return static_cast<bool>(out);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The working folder of the version query: the home folder, else the temporary one, or an empty
// path when neither can be found.
fs::path query_folder() {
  if (auto home = home_env()) return *home;
  std::error_code ec;
  return fs::temp_directory_path(ec);
}

}  // namespace

std::optional<std::string> find_semver(std::string_view text) {
  auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  for (size_t start = 0; start < text.size(); ++start) {
    if (!digit(start) || (start > 0 && digit(start - 1))) continue;
    size_t i = start;
    bool ok = true;
    for (int group = 0; group < 3 && ok; ++group) {
      if (group > 0) {
        if (i >= text.size() || text[i] != '.') ok = false;
        else ++i;
      }
      size_t begin = i;
      while (digit(i)) ++i;
      // A dot with no digit after it ends this attempt, as in "1..2"; the search goes on at the
      // next start.
      if (i == begin) ok = false;
    }
    if (ok) return std::string(text.substr(start, i - start));
  }
  return std::nullopt;
}

// Version and revision are both part of the name, so a change of either finds no marker and the
// document is compiled again.
std::string warmup_marker_name(std::string_view version) {
  return "warm-" + sanitize_id(version) + "-r" + std::to_string(kWarmupRevision) + "-common.warm";
}

// A new id gives a new marker name and so a new copy. Descriptors that are absent, invalid, not an
// object, or without a non-blank string id all share the plain name. Invalid JSON arrives as a
// discarded value, which is_object refuses.
std::string seed_marker_name(const std::optional<std::string>& descriptor) {
  if (descriptor) {
    json value = json::parse(*descriptor, nullptr, /*allow_exceptions=*/false);
    if (value.is_object()) {
      auto it = value.find("id");
      if (it != value.end() && it->is_string()) {
        std::string_view id = trim_unicode(it->get_ref<const std::string&>());
        if (!id.empty()) return "cache-seed-applied-" + sanitize_id(id);
      }
    }
  }
  return "cache-seed-applied";
}

std::error_code copy_missing_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return ec;
    const fs::path& from = it->path();
    std::string name = utf8_lossy(from.filename().string());
    // The descriptor describes the seed and is no cache content. The recursion passes here too, so
    // the name is skipped at every depth.
    if (name == "oskel-tectonic-seed.json") continue;
    // symlink_status looks at the entry itself: links are neither followed nor copied, so a link
    // to a parent folder cannot make the walk endless.
    fs::file_status status = it->symlink_status(ec);
    if (ec) return ec;
    fs::path to = destination / from.filename();
    if (fs::is_directory(status)) {
      fs::create_directories(to, ec);
      if (ec) return ec;
      if (auto sub = copy_missing_tree(from, to)) return sub;
    } else if (fs::is_regular_file(status)) {
      if (path_exists(to)) continue;  // the cache's own copy always wins
      std::error_code ignored;
      // With `none`, a destination that appeared since the check is an error and not replaced. An
      // error on a single file does not stop the walk.
      fs::copy_file(from, to, fs::copy_options::none, ignored);
    }
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop; its error
  // is returned here.
  return ec;
}

void apply_tectonic_seed(const fs::path& seed, const fs::path& cache, const fs::path& marker_dir) {
  std::error_code ec;
  if (!fs::exists(fs::status(seed, ec)) || ec) return;
  fs::path marker = marker_dir / seed_marker_name(read_text(seed / "oskel-tectonic-seed.json"));
  if (path_exists(marker)) return;
  fs::create_directories(cache, ec);
  if (ec) return;
  // An error code is true when it holds an error. Files copied before it stay, and the next
  // attempt skips them.
  if (copy_missing_tree(seed, cache)) return;  // no marker: tried again next launch
  fs::create_directories(marker_dir, ec);
  write_text(marker, "seeded\n");
}

asio::awaitable<void> tectonic_warmup(App& app) {
  const fs::path app_data = app_data_dir();
  // Without this folder there is no place for the markers or the build.
  if (app_data.empty()) co_return;
  const fs::path warm = app_data / "tectonic-warmup";
  const fs::path resources = resource_dir();
  const LatexSettings settings = latex_settings(app);

  // Blocking work captures by reference (GCC 12: lib/coroutines.hpp, rule 3).
  if (!resources.empty()) {
    const fs::path seed = resources / "tectonic-seed", cache = tectonic_cache_dir(app_data);
    try {
      co_await run_blocking(app.runtime(), [&] { apply_tectonic_seed(seed, cache, warm); });
    } catch (...) {
    }
  }

  const auto resolved = resolve_tectonic(resources, app_data);
  // Without a resolved path the bare name is tried; `not_found` below ends the warm-up if that
  // fails too.
  const std::string program = resolved ? resolved->string() : "tectonic";
  const EnvPairs env = compiler_envs(app_data, settings.tex_dirs);

  // Argument lists are named locals built before the await (lib/coroutines.hpp, rule 2). `env` is
  // copied, not moved, because the compile needs it again.
  std::vector<std::string> version_args{std::string("--version")};
  EnvPairs version_env = env;
  CompilerOutput version_out = co_await run_compiler(program, std::move(version_args), query_folder(),
                                                     std::move(version_env), std::nullopt, settings.run_limit);
  if (version_out.not_found) co_return;
  // Both streams are searched, so it does not matter which one carries the version. "unknown" gets
  // a marker of its own.
  const std::string version = find_semver(version_out.stdout_text + version_out.stderr_text).value_or("unknown");

  const fs::path build = warm / "build";
  try {
    co_await run_blocking(app.runtime(), [&] {
      std::error_code ec;
      fs::create_directories(warm, ec);
      fs::create_directories(build, ec);
    });
  } catch (...) {
  }

  const fs::path marker = warm / warmup_marker_name(version);
  if (path_exists(marker)) co_return;
  const fs::path document = build / "warm-common.tex";
  if (!write_text(document, kWarmupDocument)) co_return;

  std::vector<std::string> args{std::string("--outdir"), build.string(), std::string("--"), document.string()};
  fs::path cwd = build;
  EnvPairs run_env = env;
  CompilerOutput out = co_await run_compiler(program, std::move(args), std::move(cwd), std::move(run_env),
                                             std::nullopt, settings.run_limit);
  if (out.not_found || out.timed_out || !out.succeeded()) co_return;
  write_text(marker, version + "\n");
}

// The coroutine keeps a reference to `app`, which must therefore outlive the warm-up. The empty
// handler drops an exception that leaves it.
void start_tectonic_warmup(App& app) {
  // Detached on purpose: the warm-up reports nothing and nobody waits for it.
  asio::co_spawn(app.executor(), tectonic_warmup(app), [](std::exception_ptr) {});
}

}  // namespace oskel::latex
