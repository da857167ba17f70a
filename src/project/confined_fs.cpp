/*
 * Gives file operations a folder descriptor and a plain entry name to work with, in place of a
 * full path that could change meaning between check and use. confined_entry checks a path and
 * splits it into folders and name; open_confined_dir walks such folders down from the root and
 * returns the last descriptor.
 */
#include "project/confined_fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace oskel {

namespace fs = std::filesystem;

std::vector<std::string> components_below(const fs::path& root, const fs::path& path) {
  auto r = path_components(root.native());
  auto p = path_components(path.native());
  std::vector<std::string> out;
  // Skips as many components as the root has, without comparing them: root "/m" and path
  // "/m/figs/a.png" give "figs" and "a.png".
  for (size_t i = r.size(); i < p.size(); ++i) out.emplace_back(p[i]);
  return out;
}

Fd open_confined_dir(const fs::path& root, const std::vector<std::string>& dirs, bool create, int& err) {
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    err = errno;
    return {};
  }
  for (const auto& name : dirs) {
    // An existing entry is accepted here; the openat below fails if it is a link or not a folder.
    if (create && ::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      err = errno;
      return {};
    }
    Fd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      err = errno;
      return {};
    }
    dir = std::move(next);
  }
  err = 0;
  return dir;
}

fs::path ConfinedEntry::path() const {
  fs::path out = root;
  for (const auto& d : dirs) out /= d;
  if (!name.empty()) out /= name;
  return out;
}

Checked<ConfinedEntry> confined_entry(const fs::path& root, std::string_view rel_path) {
  using Result = Checked<ConfinedEntry>;
  auto target = safe_real_path(root, rel_path, true);
  if (!target) return Result::fail(target.error());

  std::string joined = root.native();
  joined.push_back('/');
  joined.append(rel_path);
  fs::path normalized = normalize_path_lexically(joined);
  auto below = components_below(root, normalized);
  if (below.empty()) return ConfinedEntry{root, {}, ""};

  // The folder holding the entry is confined like any other path; the entry
  // itself is kept by name.
  std::string parent_rel;
  // Leaves out the last component: "figs/a.png" gives "figs", and "a.png" alone gives "".
  for (size_t i = 0; i + 1 < below.size(); ++i) {
    if (i) parent_rel.push_back('/');
    parent_rel += below[i];
  }
  auto parent = safe_real_path(root, parent_rel, true);
  if (!parent) return Result::fail(parent.error());
  // The folders come from the resolved parent, so links among them are already replaced by real
  // folders, as open_confined_dir needs.
  ConfinedEntry entry{root, components_below(root, *parent), below.back()};
  struct stat st;
  if (::lstat(entry.path().c_str(), &st) != 0) return Result::fail(kFileNotFound);
  return entry;
}

}  // namespace oskel
