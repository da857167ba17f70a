#include "project/roots.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include "lib/json.hpp"
#include "lib/paths.hpp"
#include "lib/text.hpp"

namespace oskel {

namespace fs = std::filesystem;

namespace {
// Base folders are objects in the roots' array: a reader that knows only
// roots skips every element that is not a string.
constexpr const char* kBaseDirKey = "baseDir";
}  // namespace

OpenedRoot OpenedRoot::at(fs::path path) {
  OpenedRoot root{std::move(path)};
  struct stat st;
  if (::lstat(root.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    root.dev = st.st_dev;
    root.ino = st.st_ino;
    root.known = true;
  }
  return root;
}

bool OpenedRoot::unchanged() const {
  // Checked on every call to the root: one walk that refuses a link
  // anywhere on the way (the stored path is canonical, so a link is the
  // only way it could lead elsewhere), then the folder's identity.
  if (path.native().find('\0') != std::string::npos || normalize_path_lexically(path.native()).native() != path.native()) return false;
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
  struct stat st;
  if (fd >= 0) {
    bool same = ::fstat(fd, &st) == 0 && known && st.st_dev == dev && st.st_ino == ino;
    ::close(fd);
    return same;
  }
  if (errno == ENOENT) return true;
  // ELOOP (a link), ENOTDIR (no longer a folder), EACCES, ...
  if (errno != ENOSYS && errno != EPERM) return false;
  // A kernel or sandbox without openat2: the folder not followed, then the
  // path it resolves to.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!known || !S_ISDIR(st.st_mode) || st.st_dev != dev || st.st_ino != ino) return false;
  auto canonical = canonical_path(path);
  return canonical && canonical->native() == path.native();
}

std::shared_ptr<ProjectRoots> ProjectRoots::load() { return load_from(app_data_dir() / "project-roots.json"); }

std::shared_ptr<ProjectRoots> ProjectRoots::load_from(fs::path file) {
  auto roots = std::make_shared<ProjectRoots>(file);
  std::ifstream in(file, std::ios::binary);
  if (!in) return roots;
  std::stringstream buf;
  buf << in.rdbuf();
  // Parsing rejects invalid UTF-8 inside strings, and trailing text.
  json list = parse_json_bounded(buf.str());
  if (!list.is_array()) return roots;
  std::lock_guard lock(roots->mutex_);
  for (const auto& entry : list) {
    const json* text = &entry;
    bool base_dir = false;
    if (entry.is_object() && entry.contains(kBaseDirKey)) {
      text = &entry[kBaseDirKey];
      base_dir = true;
    }
    if (!text->is_string()) continue;
    const auto& s = text->get_ref<const std::string&>();
    // Roots are absolute: a relative entry would name a folder depending on
    // where the application was started.
    if (trim_unicode(s).empty() || s.front() != '/') continue;
    auto canonical = canonical_path(s);
    if (!canonical || !fs::is_directory(*canonical)) continue;
    if (!base_dir) {
      roots->insert_locked(OpenedRoot::at(*canonical));
    } else if (std::none_of(roots->base_dirs_.begin(), roots->base_dirs_.end(),
                            [&](const fs::path& d) { return same_path(d.native(), canonical->native()); })) {
      roots->base_dirs_.push_back(*canonical);
    }
  }
  return roots;
}

void ProjectRoots::insert_locked(OpenedRoot root) {
  auto [it, inserted] = index_.emplace(path_key(root.path.native()), roots_.size());
  if (inserted) roots_.push_back(std::move(root));
  else roots_[it->second] = std::move(root);
}

const OpenedRoot* ProjectRoots::find_locked(const fs::path& path) const {
  auto it = index_.find(path_key(path.native()));
  return it == index_.end() ? nullptr : &roots_[it->second];
}

void ProjectRoots::authorize(const fs::path& root) {
  OpenedRoot opened = OpenedRoot::at(root);
  {
    std::lock_guard lock(mutex_);
    insert_locked(std::move(opened));
  }
  write_file();
}

void ProjectRoots::add_base_dir(const fs::path& dir) {
  {
    std::lock_guard lock(mutex_);
    if (std::none_of(base_dirs_.begin(), base_dirs_.end(), [&](const fs::path& d) { return same_path(d.native(), dir.native()); }))
      base_dirs_.push_back(dir);
  }
  write_file();
}

bool ProjectRoots::is_chosen_base_dir(const fs::path& canonical) const {
  std::lock_guard lock(mutex_);
  return std::any_of(base_dirs_.begin(), base_dirs_.end(),
                     [&](const fs::path& d) { return same_path(d.native(), canonical.native()); });
}

void ProjectRoots::write_file() {
  // The snapshot is taken inside the write lock, so whichever writer goes
  // last writes the newest list.
  std::lock_guard write_lock(write_mutex_);
  json list = json::array();
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : roots_) list.push_back(utf8_lossy(r.path.native()));
    for (const auto& d : base_dirs_) list.push_back(json{{kBaseDirKey, utf8_lossy(d.native())}});
  }
  std::string text = dump_json(list);

  fs::path dir = file_.parent_path();
  std::error_code ec;
  if (!dir.empty()) fs::create_directories(dir, ec);

  // Write beside the file and rename over it: a crash leaves the old list or the new one.
  static std::atomic<unsigned> counter{0};
  fs::path tmp = file_;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return;
  bool ok = write_all(fd, text) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), file_.c_str()) != 0) ::unlink(tmp.c_str());
}

bool ProjectRoots::is_opened(const fs::path& path) const {
  // No real folder has a NUL in its name.
  if (path.native().find('\0') != std::string::npos) return false;
  std::lock_guard lock(mutex_);
  return find_locked(path) != nullptr;
}

bool ProjectRoots::is_opened_unchanged(const fs::path& path) const {
  if (path.native().find('\0') != std::string::npos) return false;
  OpenedRoot found;
  {
    std::lock_guard lock(mutex_);
    const OpenedRoot* r = find_locked(path);
    if (!r) return false;
    found = *r;
  }
  return found.unchanged();
}

Checked<OpenedRoot> ProjectRoots::require_opened_root(std::string_view root) const {
  using Result = Checked<OpenedRoot>;
  // A relative root would be resolved against the process's working folder
  // here and against something else wherever it was used next.
  if (root.empty() || root.front() != '/') return Result::fail(kRootNotAbsolute);
  if (root.find('\0') != std::string_view::npos) return Result::fail(kRootNotOpen);
  fs::path given{std::string(root)};
  std::optional<OpenedRoot> found;
  {
    std::lock_guard lock(mutex_);
    if (const OpenedRoot* r = find_locked(given)) found = *r;
  }
  if (!found) {
    auto canonical = canonical_path(given);
    if (!canonical) return Result::fail(kRootNotOpen);
    std::lock_guard lock(mutex_);
    if (const OpenedRoot* r = find_locked(*canonical)) found = *r;
  }
  if (!found) return Result::fail(kRootNotOpen);
  if (!found->unchanged()) return Result::fail(kRootChanged);
  return *found;
}

Checked<fs::path> ProjectRoots::require_opened(std::string_view root) const {
  auto opened = require_opened_root(root);
  if (!opened) return Checked<fs::path>::fail(opened.error());
  return opened->path;
}

bool ProjectRoots::is_within_opened(const fs::path& canonical) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : roots_)
    if (path_starts_with(canonical.native(), r.path.native())) return true;
  return false;
}

std::vector<fs::path> ProjectRoots::roots() const {
  std::lock_guard lock(mutex_);
  std::vector<fs::path> out;
  for (const auto& r : roots_) out.push_back(r.path);
  return out;
}

}  // namespace oskel
