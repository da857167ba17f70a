#pragma once
// Shared set-up for the version-history tests: an application with the real
// command table, an opened manuscript folder and helpers that read trees and
// run the real git next to the product.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "lib/paths.hpp"
#include "project/roots.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"
#include "versions/commands.hpp"
#include "versions/git_runner.hpp"

namespace oskel::testing {

namespace fs = std::filesystem;

/// Runs a shell line for the test's own bookkeeping (never for the product).
inline std::string sh(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

/// Every file and link below `dir` (not entering `skip` folders), by relative
/// path: file bytes, or "-> target" for a link.
inline std::map<std::string, std::string> snapshot(const fs::path& dir, const std::vector<std::string>& skip = {}) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), dir).string();
    bool skipped = false;
    for (const auto& s : skip)
      if (rel == s || rel.rfind(s + "/", 0) == 0) skipped = true;
    if (skipped) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[rel] = read_file(it->path());
  }
  return out;
}

/// An application with the version commands and one opened manuscript.
class VersionsFixture : public ::testing::Test {
 protected:
  TestEnv env;
  TestApp app;
  TempDir work;
  fs::path root;
  std::string root_text;

  void SetUp() override {
    register_versions_commands(app.table());
    auto roots = ProjectRoots::load_from(env.root() / "roots.json");
    app.app().manage(roots);
    root = work / "Paper";
    fs::create_directories(root);
    root = fs::canonical(root);
    root_text = root.string();
    roots->authorize(root);
  }

  void open_root(const fs::path& path) { app.app().state<ProjectRoots>()->authorize(fs::canonical(path)); }

  fs::path shadow() const { return versions::shadow_dir_for(app_data_dir() / "history", root_text); }

  json save(const std::string& label) { return app.value("project_save_version", {{"root", root_text}, {"label", label}}); }
  Reply call(const std::string& name, json args) {
    args["root"] = root_text;
    return app.call(name, args);
  }
  json versions() { return app.value("project_list_versions", {{"root", root_text}}); }

  /// The chosen version's files as `git archive` gives them.
  std::map<std::string, std::string> archive(const std::string& hash) {
    TempDir out;
    sh("git --git-dir " + quote(shadow().string()) + " archive " + hash + " | tar -x -C " + quote(out.path().string()));
    return snapshot(out.path());
  }
};

}  // namespace oskel::testing
