#pragma once
// Shared set-up of the LaTeX build's integration tests: a fresh application
// with the real command table, opened manuscript folders, and helpers to run
// the real TeX tools on what a compile produced.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "latex/commands.hpp"
#include "latex/compile.hpp"
#include "lib/paths.hpp"
#include "lib/text.hpp"
#include "project/build_key.hpp"
#include "project/roots.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace oskel::latex::testing {

namespace fs = std::filesystem;
using oskel::testing::quote;
using oskel::testing::read_file;
using oskel::testing::ScopedEnv;
using oskel::testing::write_file;

/// Runs a shell command line (test tools only); its stdout, and the status.
inline std::pair<std::string, int> shell(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return {"", -1};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int status = pclose(f);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

/// Command lines of live processes that mention `needle`.
inline std::vector<std::string> processes_mentioning(const std::string& needle) {
  std::vector<std::string> found;
  DIR* d = opendir("/proc");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // A process that ends while it is looked at fails the read (ESRCH): it is gone, not counted.
    std::string cmdline;
    try {
      cmdline = read_file(fs::path("/proc") / e->d_name / "cmdline");
    } catch (const std::exception&) {
      continue;
    }
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(needle) != std::string::npos && std::to_string(getpid()) != e->d_name) found.push_back(cmdline);
  }
  closedir(d);
  return found;
}

/// The stand-in tectonic's folder.
inline fs::path standin_dir() { return fs::path(OSKEL_SOURCE_DIR) / "tests" / "support" / "latex"; }

class LatexTest : public ::testing::Test {
 protected:
  oskel::testing::TestEnv env;
  oskel::testing::TestApp app;
  oskel::testing::TempDir work;
  std::shared_ptr<ProjectRoots> roots;

  void SetUp() override {
    roots = ProjectRoots::load();
    app.app().manage(roots);
    register_latex_commands(app.table());
  }

  /// Registers the knobs once per test (the first registration wins).
  void use_settings(LatexSettings settings) { app.app().manage(std::make_shared<LatexSettings>(std::move(settings))); }

  /// A new manuscript folder, opened.
  fs::path manuscript(const std::string& name) {
    fs::path dir = work / name;
    fs::create_directories(dir);
    dir = fs::canonical(dir);
    roots->authorize(dir);
    return dir;
  }

  Reply compile(const std::string& root, const std::string& main, std::optional<bool> background = std::nullopt) {
    json args{{"root", root}, {"mainTexPath", main}};
    if (background) args["background"] = *background;
    return app.call("latex_compile", args);
  }

  /// The reply as an ordered record; fails the test on an error reply.
  ordered_json compiled(const std::string& root, const std::string& main, std::optional<bool> background = std::nullopt) {
    Reply r = compile(root, main, background);
    EXPECT_EQ(r.kind, Reply::Kind::Json) << r.body;
    if (r.kind != Reply::Kind::Json) return nullptr;
    return ordered_json::parse(r.body);
  }

  fs::path build_dir(const std::string& root, const std::string& main) {
    return app_data_dir() / "latex-builds" / build_key(root, main);
  }

  std::vector<json> progress_events() {
    std::vector<json> out;
    for (auto& e : app.host().events())
      if (e.name == kCompileProgressEvent) out.push_back(json{{"window", e.window}, {"payload", json::parse(e.payload)}});
    return out;
  }
};

/// The PDF bytes of a data URL.
inline std::string pdf_bytes(const ordered_json& result) {
  std::string url = result.value("pdfDataUrl", "");
  const std::string prefix = "data:application/pdf;base64,";
  if (!url.starts_with(prefix)) return {};
  std::string out;
  base64_decode(std::string_view(url).substr(prefix.size()), out);
  return out;
}

}  // namespace oskel::latex::testing
