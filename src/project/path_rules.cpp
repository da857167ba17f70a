/*
 * Turns path text into canonical paths, free folder names and default locations, and keeps
 * page-supplied relative paths below a root. The confinement check works twice: once on the text
 * with "." and ".." folded away, then on what realpath reports once links are followed. Nothing
 * here keeps state or creates anything, so each answer describes the disk at the moment of the
 * call and may be outdated when the caller acts on it.
 */
#include "project/path_rules.hpp"

#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "lib/paths.hpp"
#include "lib/text.hpp"

namespace oskel {

namespace fs = std::filesystem;

std::optional<fs::path> canonical_path(const fs::path& path) {
  const std::string& text = path.native();
  // A NUL would silently cut the path short at the system call.
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  char buf[PATH_MAX];
  if (!::realpath(text.c_str(), buf)) return std::nullopt;
  return fs::path(buf);
}

Checked<fs::path> canonicalize(const fs::path& path) {
  if (path.empty()) return Checked<fs::path>::fail(os_error_text(ENOENT));
  if (path.native().find('\0') != std::string::npos) return Checked<fs::path>::fail(os_error_text(EINVAL));
  // The empty and NUL cases are gone by now, so only realpath can fail below; clearing errno keeps
  // an older error from being reported in its place.
  errno = 0;
  if (auto c = canonical_path(path)) return *c;
  return Checked<fs::path>::fail(os_error_text(errno ? errno : ENOENT));
}

// Keeps a stack of components that ".." pops: "/a/b/../c" becomes "/a/c". Links are not consulted,
// so the result can differ from what realpath gives.
fs::path normalize_path_lexically(std::string_view path) {
  std::vector<std::string_view> kept;
  for (auto c : path_components(path)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!kept.empty() && kept.back() != "/" && kept.back() != "..") kept.pop_back();
      else if (kept.empty()) kept.push_back(c);
      // ".." directly under "/" stays at "/".
      continue;
    }
    kept.push_back(c);
  }
  std::string out;
  for (auto c : kept) {
    // The root component already ends in a slash; a second one would give "//a".
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(c);
  }
  return fs::path(out);
}

std::string sanitize_segment(std::string_view name) {
  return sanitize_segment_within(name, kMaxSegmentChars, kMaxSegmentBytes);
}

// The name is only looked up, not reserved: make_manuscript_folder must still create it with mkdir
// and ask again on EEXIST.
std::optional<std::string> next_available_dir_name(const fs::path& parent, const std::string& base) {
  struct stat st;
  // lstat: a dangling link also occupies the name.
  if (::lstat((parent / base).c_str(), &st) != 0) return base;
  for (unsigned long n = 2; n <= kMaxNumberedNames; ++n) {
    // The number must fit beside the name within one segment's bytes.
    std::string suffix = " " + std::to_string(n);
    // The suffix grows from 2 bytes (" 2") to 6 (" 10000"), so the room left for the base shrinks
    // from 253 to 249 bytes.
    std::string name = sanitize_segment_within(base, std::string::npos, kMaxSegmentBytes - suffix.size()) + suffix;
    if (::lstat((parent / name).c_str(), &st) != 0) return name;
  }
  return std::nullopt;
}

namespace {
// XDG_DOCUMENTS_DIR from user-dirs.dirs: "$HOME/..." or an absolute path.
std::optional<fs::path> xdg_documents_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base = (config && config[0] == '/') ? fs::path(config) : home_dir() / ".config";
  std::ifstream in(base / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = trim_unicode(line);
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    // The first line with this key decides: if its value is unusable, later lines are not tried
    // and the caller falls back to Documents.
    if (l.substr(0, kKey.size()) != kKey) continue;
    l.remove_prefix(kKey.size());
    if (l.size() < 2 || l.front() != '"' || l.back() != '"') return std::nullopt;
    l = l.substr(1, l.size() - 2);
    // The slash after $HOME is dropped because joining an absolute right-hand side would replace
    // the home folder: "$HOME/Docs" leaves "Docs".
    if (l.substr(0, 5) == "$HOME") return home_dir() / std::string(l.substr(l.size() > 5 && l[5] == '/' ? 6 : 5));
    if (!l.empty() && l.front() == '/') return fs::path(std::string(l));
    return std::nullopt;
  }
  return std::nullopt;
}
}  // namespace

fs::path default_manuscripts_dir() {
  if (const char* v = std::getenv("OSKEL_MANUSCRIPTS_DIR")) {
    std::string_view value(v);
    std::string_view trimmed = trim_unicode(value);
    // A value that is not valid UTF-8 is passed over like a blank one.
    if (utf8_lossy(value) == value && !trimmed.empty()) return fs::path(std::string(trimmed));
  }
  if (auto docs = xdg_documents_dir()) return *docs / "Oskel";
  return home_dir() / "Documents" / "Oskel";
}

Checked<fs::path> history_base() { return app_data_dir() / "history"; }

std::string relative_to_root(const fs::path& root, const fs::path& path) {
  auto r = path_components(root.native());
  auto p = path_components(path.native());
  if (r.size() > p.size()) return "";
  // Whole components are compared, so "/a/bc" is not below "/a/b".
  for (size_t i = 0; i < r.size(); ++i)
    if (p[i] != r[i]) return "";
  std::string out;
  for (size_t i = r.size(); i < p.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out.append(p[i]);
  }
  return utf8_lossy(out);
}

// `root` must already be canonical, since both prefix checks compare against its text. An empty
// `rel_path` yields the root itself.
Checked<fs::path> safe_real_path(const fs::path& root, std::string_view rel_path, bool must_exist) {
  using Result = Checked<fs::path>;
  if (rel_path.size() > kMaxRelPathBytes) return Result::fail(kPathTooLong);
  if (!rel_path.empty() && rel_path.front() == '/') return Result::fail(kPathEscapes);
  if (rel_path.find('\0') != std::string_view::npos) return Result::fail(kPathEscapes);

  std::string joined = root.native();
  joined.push_back('/');
  joined.append(rel_path);
  // With root "/m", "a/../../etc" folds to "/etc" and is refused before the disk is touched.
  fs::path normalized = normalize_path_lexically(joined);
  if (!path_starts_with(normalized.native(), root.native())) return Result::fail(kPathEscapes);

  if (auto canonical = canonical_path(normalized)) {
    if (path_starts_with(canonical->native(), root.native())) return *canonical;
    return Result::fail(kPathEscapes);  // a link leads out of the root
  }
  if (must_exist) return Result::fail(kFileNotFound);

  // Confine the deepest existing ancestor; the missing tail holds only plain
  // names taken from the normalised path.
  if (normalized.filename().empty()) return Result::fail(kPathEscapes);
  std::vector<fs::path> missing{normalized.filename()};
  fs::path current = normalized.parent_path();
  while (true) {
    if (auto canonical = canonical_path(current)) {
      if (!path_starts_with(canonical->native(), root.native())) return Result::fail(kPathEscapes);
      fs::path out = *canonical;
      // Names were collected deepest first, hence the reverse walk: for "new/one.txt" under "/m",
      // `missing` holds "one.txt", "new" and the result is "/m/new/one.txt".
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) out /= *it;
      return out;
    }
    // "/" is its own parent, so without this stop the loop would not end.
    if (current.filename().empty()) return Result::fail(kFileNotFound);
    missing.push_back(current.filename());
    current = current.parent_path();
  }
}

bool is_git_internal(const fs::path& root, const fs::path& path) {
  auto r = path_components(root.native());
  auto p = path_components(path.native());
  for (size_t i = r.size(); i < p.size(); ++i) {
    std::string_view c = p[i];
    // Setting bit 0x20 lowercases an ASCII letter. The length test lets ".gitignore" and ".github"
    // through.
    if (c.size() == 4 && c[0] == '.' && (c[1] | 0x20) == 'g' && (c[2] | 0x20) == 'i' && (c[3] | 0x20) == 't') return true;
  }
  return false;
}

}  // namespace oskel
