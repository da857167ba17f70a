#include "project/roots.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "lib/json.hpp"
#include "lib/paths.hpp"
#include "lib/text.hpp"

namespace oskel {

namespace fs = std::filesystem;

std::shared_ptr<ProjectRoots> ProjectRoots::load() { return load_from(app_data_dir() / "project-roots.json"); }

std::shared_ptr<ProjectRoots> ProjectRoots::load_from(fs::path file) {
  auto roots = std::make_shared<ProjectRoots>(file);
  std::ifstream in(file, std::ios::binary);
  if (!in) return roots;
  std::stringstream buf;
  buf << in.rdbuf();
  // Parsing rejects invalid UTF-8 inside strings, and trailing text.
  json list = json::parse(buf.str(), nullptr, false);
  if (!list.is_array()) return roots;
  std::lock_guard lock(roots->mutex_);
  for (const auto& entry : list) {
    if (!entry.is_string()) continue;
    const auto& text = entry.get_ref<const std::string&>();
    if (trim_unicode(text).empty()) continue;
    if (auto canonical = canonical_path(text)) roots->insert_locked(*canonical);
  }
  return roots;
}

void ProjectRoots::insert_locked(fs::path path) {
  auto [it, inserted] = index_.emplace(path_key(path.native()), roots_.size());
  if (inserted) roots_.push_back(std::move(path));
}

void ProjectRoots::authorize(const fs::path& root) {
  {
    std::lock_guard lock(mutex_);
    insert_locked(root);
  }
  write_file();
}

void ProjectRoots::write_file() {
  // The snapshot is taken inside the write lock, so whichever writer goes
  // last writes the newest list.
  std::lock_guard write_lock(write_mutex_);
  json list = json::array();
  for (const auto& r : roots()) list.push_back(utf8_lossy(r.native()));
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
  std::string key = path_key(path.native());
  std::lock_guard lock(mutex_);
  return index_.count(key) > 0;
}

Checked<fs::path> ProjectRoots::require_opened(std::string_view root) const {
  fs::path given{std::string(root)};
  if (is_opened(given)) return given;
  auto canonical = canonical_path(given);
  if (canonical && is_opened(*canonical)) return *canonical;
  return Checked<fs::path>::fail(kRootNotOpen);
}

bool ProjectRoots::is_within_opened(const fs::path& canonical) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : roots_)
    if (path_starts_with(canonical.native(), r.native())) return true;
  return false;
}

std::vector<fs::path> ProjectRoots::roots() const {
  std::lock_guard lock(mutex_);
  return roots_;
}

}  // namespace oskel
