#include "latex/compiler_setup.hpp"

#include <cstdlib>
#include <system_error>

#include "lib/paths.hpp"
#include "lib/path_compare.hpp"
#include "lib/text.hpp"

namespace oskel::latex {

namespace fs = std::filesystem;

std::vector<std::string> default_tex_dirs() {
  // Debian's TeX Live puts its programs in /usr/bin; /usr/local/bin holds
  // hand-installed ones (a TeX Live from upstream links its binaries there).
  return {"/usr/bin", "/usr/local/bin"};
}

std::vector<std::string> latex_args(std::string_view compiler, const std::string& main_tex, const fs::path& build_dir,
                                    const std::optional<fs::path>& deps_file) {
  if (compiler == "tectonic") {
    std::vector<std::string> args{"--synctex", "--keep-intermediates", "--keep-logs"};
    if (deps_file) {
      args.push_back("--makefile-rules");
      args.push_back(deps_file->string());
    }
    args.insert(args.end(), {"--outdir", build_dir.string(), "--", main_tex});
    return args;
  }
  const std::string dir = utf8_lossy(build_dir.string());
  if (compiler == "latexmk") {
    // latexmk does not accept "--"; a main file cannot pose as an option
    // because names starting with "-" are refused before we get here.
    std::vector<std::string> args{"-pdf",
                                  "-interaction=nonstopmode",
                                  "-halt-on-error",
                                  "-file-line-error",
                                  "-synctex=1",
                                  "-latexoption=-shell-restricted",
                                  "-outdir=" + dir};
    // Its make rule lists every file the build read, .bib and figures included.
    if (deps_file) args.push_back("-deps-out=" + utf8_lossy(deps_file->string()));
    args.push_back(main_tex);
    return args;
  }
  // -shell-restricted overrides a shell_escape setting from texmf.cnf or the
  // environment: a manuscript runs only TeX Live's vetted programs (repstopdf
  // for EPS figures and the like), never any other. -recorder writes the
  // files each run opened (<stem>.fls in the build folder).
  return {"-interaction=nonstopmode",
          "-halt-on-error",
          "-file-line-error",
          "-synctex=1",
          "-shell-restricted",
          "-recorder",
          "-output-directory=" + dir,
          "--",
          main_tex};
}

EnvPairs confinement_env(const fs::path& build_dir) {
  // kpathsea reads these from the environment before texmf.cnf, and every
  // program latexmk starts (pdflatex, bibtex, makeindex, the EPS conversion
  // through restricted shell escape) inherits them. Paranoid reading refuses
  // absolute names outside TEXMFOUTPUT, ".." and dot files; files found
  // through the TeX trees' search paths stay readable.
  return {{"openin_any", "p"}, {"openout_any", "p"}, {"TEXMFOUTPUT", build_dir.string()}};
}

namespace {
// Only absolute entries may reach the child: an empty or relative entry would
// be looked up in the working folder, which is the manuscript.
bool usable_dir(const std::string& dir) { return !dir.empty() && dir[0] == '/' && dir.find(':') == std::string::npos; }
}  // namespace

EnvPairs compiler_envs(const fs::path& app_data, const std::vector<std::string>& tex_dirs) {
  std::vector<std::string> dirs;
  std::string home = home_env().value_or("");
  dirs.push_back((fs::path(home) / ".local" / "bin").string());
  dirs.insert(dirs.end(), tex_dirs.begin(), tex_dirs.end());
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      size_t colon = rest.find(':');
      dirs.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  std::string joined;
  for (const auto& d : dirs) {
    if (!usable_dir(d)) continue;
    if (!joined.empty()) joined += ':';
    joined += d;
  }
  EnvPairs env{{"PATH", joined}};
  if (!app_data.empty()) env.emplace_back("TECTONIC_CACHE_DIR", tectonic_cache_dir(app_data).string());
  return env;
}

EnvPairs compiler_envs(const fs::path& app_data) { return compiler_envs(app_data, default_tex_dirs()); }

fs::path tectonic_cache_dir(const fs::path& app_data) { return app_data / "tectonic-cache"; }

std::optional<fs::path> resolve_tectonic(const fs::path& resources, const fs::path& app_data) {
  for (const fs::path& base : {resources, app_data}) {
    if (base.empty()) continue;
    fs::path candidate = base / "bin" / "tectonic";
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

bool has_latexmkrc(const fs::path& root) {
  for (const char* name : {".latexmkrc", "latexmkrc", ".latexmkrc.lua"}) {
    std::error_code ec;
    if (fs::exists(root / name, ec)) return true;
  }
  return false;
}

std::vector<fs::path> mirror_source_folders(const fs::path& root, const fs::path& build_dir) {
  // A manuscript is a few hundred entries; a root opened on a large tree must
  // not make every compile walk all of it.
  constexpr int kMaxEntries = 20000;
  constexpr int kMaxDepth = 8;
  std::vector<fs::path> failed;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  fs::path made;
  for (int seen = 0; !ec && it != fs::recursive_directory_iterator() && seen < kMaxEntries; it.increment(ec), ++seen) {
    const fs::path& path = it->path();
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
      if (path.filename().native().starts_with('.') || it.depth() >= kMaxDepth) it.disable_recursion_pending();
      continue;
    }
    if (it.depth() == 0 || path.extension() != ".tex") continue;
    fs::path folder = path.parent_path();
    if (folder == made) continue;
    made = folder;
    std::error_code mk;
    fs::create_directories(build_dir / folder.lexically_relative(root), mk);
    if (mk) failed.push_back(folder);
  }
  return failed;
}

fs::path normalize_lexically(const fs::path& path) {
  fs::path out = path.root_path();
  std::vector<fs::path> parts;
  for (const fs::path& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  for (const auto& p : parts) out /= p;
  return out;
}

Checked<fs::path> resolve_in_root(const fs::path& root, const std::string& rel_path) {
  fs::path normalized = normalize_lexically(root / rel_path);
  if (!path_starts_with(normalized.native(), root.native())) return Checked<fs::path>::fail("path escapes the project root");
  std::error_code ec;
  fs::path canonical = fs::canonical(normalized, ec);
  if (ec) return Checked<fs::path>::fail("file not found");
  if (!path_starts_with(canonical.native(), root.native())) return Checked<fs::path>::fail("path escapes the project root");
  return canonical;
}

std::string unsafe_main_name(std::string_view main_tex) {
  static constexpr const char* kMessage =
      "LaTeX compile target name must not begin with \"-\" or \"&\" or contain \\, %, \" or control characters";
  if (main_tex.empty()) return kMessage;
  if (main_tex.front() == '-' || main_tex.front() == '&') return kMessage;
  for (unsigned char c : main_tex)
    if (c == '\\' || c == '%' || c == '"' || c < 0x20 || c == 0x7f) return kMessage;
  return {};
}

}  // namespace oskel::latex
