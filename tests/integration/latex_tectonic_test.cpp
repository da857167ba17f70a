// tectonic's paths, through a stand-in program (tests/support/latex/tectonic)
// placed first on the search path: arguments, progress events, dependencies,
// failures, and the warm-up with its markers and cache seed.
#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "integration/latex_fixture.hpp"
#include "latex/warmup.hpp"

namespace oskel::latex::testing {
namespace {

// The tests expect download events for multirow and enumitem but none for amsmath. The \input has
// no extension, while the dependency list names chapters/one.tex.
const char* kMain = R"(\documentclass{article}
\usepackage{multirow,enumitem}
\usepackage{amsmath}
\begin{document}
Hello \input{chapters/one}
\end{document}
)";

class TectonicTest : public LatexTest {
 protected:
  ScopedEnv path{"PATH", standin_dir().string() + ":" + getenv("PATH")};
  // The base class is built before these members, so its work folder can be used here.
  ScopedEnv log_env{"TECTONIC_STANDIN_LOG", (work / "standin.jsonl").string()};

  /// The stand-in's start records, in order.
  std::vector<json> invocations() {
    // The log holds one JSON object per line. Records of other events, such as the end of a run,
    // are dropped, so the size of the result is the number of times the program was started.
    std::vector<json> out;
    std::istringstream lines(read_file(work / "standin.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      json j = json::parse(line);
      if (j["event"] == "start") out.push_back(j);
    }
    return out;
  }

  void run_warmup() {
    auto done = asio::co_spawn(app.app().executor(), tectonic_warmup(app.app()), asio::use_future);
    // The bounded wait makes a hung warm-up fail the test instead of blocking it. ASSERT_EQ
    // returns from this helper alone, so the calling test goes on to its own checks.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    // get() rethrows what the warm-up threw, which would otherwise go unnoticed.
    done.get();
  }

  fs::path warm_dir() { return app_data_dir() / "tectonic-warmup"; }
};

TEST_F(TectonicTest, CompileReportsDownloadsAndDependencies) {
  fs::path root = manuscript("tectonic paper");
  write_file(root / "main.tex", kMain);
  write_file(root / "chapters" / "one.tex", "chapter one\n");

  ordered_json r = compiled(root.string(), "main.tex");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["compiler"], "tectonic");
  // TeX's own files and the package cache lie outside the manuscript.
  EXPECT_EQ(r["dependencies"], json({"chapters/one.tex", "main.tex"}));
  const fs::path build = build_dir(root.string(), "main.tex");
  EXPECT_EQ(r["pdfPath"], (build / "main.pdf").string());
  EXPECT_EQ(shell("pdfinfo " + quote(r["pdfPath"])).second, 0);
  EXPECT_TRUE(fs::exists(build / "main.synctex.gz"));

  auto calls = invocations();
  ASSERT_EQ(calls.size(), 1u);
  // The expected list comes from latex_args itself, so this checks that the arguments arrive whole
  // and in order, not how each one is spelled.
  EXPECT_EQ(calls[0]["args"], json(latex_args("tectonic", "main.tex", build, build / "main.deps.mk")));
  EXPECT_EQ(calls[0]["cwd"], root.string());
  EXPECT_EQ(calls[0]["cache"], (app_data_dir() / "tectonic-cache").string());

  // One event per download, counted over both output streams, to the caller's window.
  auto events = progress_events();
  // The two streams are read side by side, so the order of the events is not fixed. Sets compare
  // the file names and the counts 1 and 2 without relying on it.
  ASSERT_EQ(events.size(), 2u);
  std::set<std::string> files;
  std::set<int> counts;
  for (auto& e : events) {
    EXPECT_EQ(e["window"], "main");
    files.insert(e["payload"]["file"].get<std::string>());
    counts.insert(e["payload"]["downloaded"].get<int>());
  }
  EXPECT_EQ(files, (std::set<std::string>{"multirow.sty", "enumitem.sty"}));
  EXPECT_EQ(counts, (std::set<int>{1, 2}));

  // The cache is warm now: a second compile downloads nothing and counts afresh.
  compiled(root.string(), "main.tex");
  // The list of events keeps growing over the test, so a total of still two means that the second
  // compile added none.
  EXPECT_EQ(progress_events().size(), 2u);
}

TEST_F(TectonicTest, BackgroundCompileSendsNoProgress) {
  fs::path root = manuscript("quiet");
  write_file(root / "main.tex", kMain);
  write_file(root / "chapters" / "one.tex", "one\n");
  // The last argument marks the compile as a background one.
  ordered_json r = compiled(root.string(), "main.tex", true);
  ASSERT_TRUE(r.is_object());
  EXPECT_TRUE(fs::exists(app_data_dir() / "tectonic-cache" / "multirow.sty"));  // it did download
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(TectonicTest, FailingTectonicEndsTheCompileWithoutOtherCompilers) {
  ScopedEnv fail("TECTONIC_STANDIN_EXIT", "1");
  fs::path root = manuscript("fails");
  write_file(root / "main.tex", kMain);
  Reply r = compile(root.string(), "main.tex");
  ASSERT_TRUE(r.is_error());
  // The reply starts with a fixed heading, followed by the compiler's own message.
  EXPECT_TRUE(r.body.starts_with("LaTeX compile failed.\nerror: the stand-in was told to fail\n")) << r.body;
  // latexmk writes main.fdb_latexmk and a TeX engine writes main.log. With neither in the build
  // folder, no other compiler was tried after the failure.
  EXPECT_FALSE(fs::exists(build_dir(root.string(), "main.tex") / "main.fdb_latexmk"));
  EXPECT_FALSE(fs::exists(build_dir(root.string(), "main.tex") / "main.log"));
}

TEST_F(TectonicTest, NoRuleFileMeansNoDependenciesEvenWithAStaleOne) {
  fs::path root = manuscript("nodeps");
  write_file(root / "main.tex", kMain);
  write_file(root / "chapters" / "one.tex", "one\n");
  // This rule file looks like one left by an earlier compile. Its contents are valid, so reading
  // it after the run would yield a dependency list that this run did not produce.
  write_file(build_dir(root.string(), "main.tex") / "main.deps.mk", "main.pdf: main.tex chapters/one.tex\n");
  ScopedEnv no_rules("TECTONIC_STANDIN_NO_RULES", "1");
  ordered_json r = compiled(root.string(), "main.tex");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["compiler"], "tectonic");
  // The key is left out altogether, which a caller can tell apart from an empty list.
  EXPECT_FALSE(r.contains("dependencies")) << r.dump();
}

TEST_F(TectonicTest, TectonicUnderTheResourceFolderIsUsedWithoutPath) {
  // This override lies over the fixture's own PATH and is undone first, because scoped objects are
  // destroyed in reverse order.
  ScopedEnv plain_path("PATH", std::string("/usr/bin:/bin"));
  fs::path resources = work / "resources";
  fs::create_directories(resources / "bin");
  fs::create_symlink(standin_dir() / "tectonic", resources / "bin" / "tectonic");
  ScopedEnv res("OSKEL_RESOURCE_DIR", resources.string());
  fs::path root = manuscript("bundled");
  write_file(root / "main.tex", kMain);
  write_file(root / "chapters" / "one.tex", "one\n");
  ordered_json r = compiled(root.string(), "main.tex");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["compiler"], "tectonic");
  EXPECT_EQ(invocations().size(), 1u);
}

TEST_F(TectonicTest, TheNewestCompileOfOneMainFileStopsTheOlderOne) {
  // The pause of 0.7 seconds keeps a compile running long enough for the other request for
  // main.tex to arrive.
  ScopedEnv slow("TECTONIC_STANDIN_SLEEP", "0.7");
  fs::path root = manuscript("turns");
  write_file(root / "main.tex", kMain);
  write_file(root / "chapters" / "one.tex", "one\n");
  write_file(root / "other.tex", "\\documentclass{article}\\begin{document}o\\end{document}\n");
  auto a = std::async(std::launch::async, [&] { return compile(root.string(), "main.tex"); });
  auto b = std::async(std::launch::async, [&] { return compile(root.string(), "main.tex"); });
  auto c = std::async(std::launch::async, [&] { return compile(root.string(), "other.tex"); });
  // Either request may come first, so the test accepts both outcomes and compares the sorted pair
  // of results.
  Reply ra = a.get(), rb = b.get();
  EXPECT_FALSE(c.get().is_error());

  // One of the two compiles of main.tex was stopped (running or waiting); the
  // other ran to its end. other.tex has a build folder of its own.
  std::vector<std::string> bodies{ra.is_error() ? ra.body : "ok", rb.is_error() ? rb.body : "ok"};
  std::sort(bodies.begin(), bodies.end());
  // This order relies on the text of kSuperseded sorting before "ok".
  EXPECT_EQ(bodies, (std::vector<std::string>{std::string(kSuperseded), "ok"}));
  std::istringstream lines(read_file(work / "standin.jsonl"));
  std::map<std::string, std::vector<double>> starts, ends;
  for (std::string line; std::getline(lines, line);) {
    json j = json::parse(line);
    // A start record names its input as the last argument, the other records under "input".
    if (j["event"] == "start") starts[j["args"].back()].push_back(j["time"]);
    else ends[j["input"]].push_back(j["time"]);
  }
  // The number of starts for main.tex is left unchecked: the stopped compile may have been
  // running, which gives two starts, or still waiting, which gives one. Just one of them may reach
  // its end.
  EXPECT_EQ(ends["main.tex"].size(), 1u);
  ASSERT_EQ(starts["other.tex"].size(), 1u);
  ASSERT_EQ(ends["other.tex"].size(), 1u);
}

// ---- warm-up ----------------------------------------------------------------

TEST_F(TectonicTest, WarmupCompilesOncePerVersion) {
  run_warmup();
  const fs::path build = warm_dir() / "build";
  auto calls = invocations();
  // A first warm-up starts the program twice, once to ask for its version and once to compile the
  // document.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["args"], json({"--version"}));
  EXPECT_EQ(calls[0]["cwd"], env.home().string());
  // The "--" ends the options, so the path after it is taken as the input.
  EXPECT_EQ(calls[1]["args"], json({"--outdir", build.string(), "--", (build / "warm-common.tex").string()}));
  EXPECT_EQ(calls[1]["cwd"], build.string());
  EXPECT_EQ(calls[1]["cache"], (app_data_dir() / "tectonic-cache").string());
  EXPECT_EQ(read_file(build / "warm-common.tex"), std::string(kWarmupDocument));
  EXPECT_TRUE(fs::exists(build / "warm-common.pdf"));
  // The version is part of the marker's name, so a changed version finds no marker and compiles
  // again.
  EXPECT_EQ(read_file(warm_dir() / "warm-0.15.0-r3-common.warm"), "0.15.0\n");
  EXPECT_TRUE(fs::exists(app_data_dir() / "tectonic-cache" / "algpseudocode.sty"));
  EXPECT_TRUE(progress_events().empty());

  // Next launch: only the version query.
  run_warmup();
  // Two starts from the first launch and one version query make three.
  EXPECT_EQ(invocations().size(), 3u);

  // A new tectonic version warms up again; the old marker stays.
  ScopedEnv v("TECTONIC_STANDIN_VERSION", "0.16.1");
  run_warmup();
  // The three starts so far, a version query and a compile make five.
  EXPECT_EQ(invocations().size(), 5u);
  EXPECT_EQ(read_file(warm_dir() / "warm-0.16.1-r3-common.warm"), "0.16.1\n");
  EXPECT_TRUE(fs::exists(warm_dir() / "warm-0.15.0-r3-common.warm"));
}

TEST_F(TectonicTest, WarmupVersionWithoutNumberIsUnknown) {
  ScopedEnv v("TECTONIC_STANDIN_VERSION", "none");
  run_warmup();
  EXPECT_EQ(read_file(warm_dir() / "warm-unknown-r3-common.warm"), "unknown\n");
}

TEST_F(TectonicTest, FailedWarmupLeavesNoMarkerAndRetriesNextLaunch) {
  {
    // The inner block restores the variable before the second launch, so that one can succeed.
    ScopedEnv fail("TECTONIC_STANDIN_EXIT", "3");
    run_warmup();
  }
  EXPECT_FALSE(fs::exists(warm_dir() / "warm-0.15.0-r3-common.warm"));
  run_warmup();
  EXPECT_TRUE(fs::exists(warm_dir() / "warm-0.15.0-r3-common.warm"));
  EXPECT_EQ(invocations().size(), 4u);  // two version queries, two compiles
}

TEST_F(TectonicTest, TimedOutWarmupEndsAtTheLimitWithoutMarker) {
  use_settings({.run_limit = std::chrono::milliseconds(1500)});
  ScopedEnv slow("TECTONIC_STANDIN_SLEEP", "30");
  auto start = std::chrono::steady_clock::now();
  run_warmup();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(warm_dir() / "warm-0.15.0-r3-common.warm"));
  // The compile's arguments contain the warm-up folder, so a process left behind would be found by
  // that path.
  EXPECT_EQ(processes_mentioning(warm_dir().string()), std::vector<std::string>{});
}

TEST_F(TectonicTest, WithoutTectonicTheSeedIsStillApplied) {
  ScopedEnv plain_path("PATH", std::string("/usr/bin:/bin"));
  fs::path resources = work / "resources";
  write_file(resources / "tectonic-seed" / "oskel-tectonic-seed.json", R"({"id":"base 1"})");
  write_file(resources / "tectonic-seed" / "formats" / "latex.fmt", "fmt");
  ScopedEnv res("OSKEL_RESOURCE_DIR", resources.string());
  run_warmup();
  EXPECT_EQ(read_file(app_data_dir() / "tectonic-cache" / "formats" / "latex.fmt"), "fmt");
  // The marker's name comes from the seed's id, made fit for a file name: "base 1" becomes
  // "base_1".
  EXPECT_EQ(read_file(warm_dir() / "cache-seed-applied-base_1"), "seeded\n");
  EXPECT_FALSE(fs::exists(warm_dir() / "build"));  // ended after the version query
  EXPECT_TRUE(invocations().empty());
}

TEST_F(TectonicTest, StartupRunsTheWarmupAsItsLastStep) {
  ASSERT_EQ(app.setup(), std::nullopt);
  const fs::path marker = warm_dir() / "warm-0.15.0-r3-common.warm";
  // setup() returns before the warm-up is done, so the marker is polled for up to 600 × 100 ms,
  // one minute.
  for (int i = 0; i < 600 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace oskel::latex::testing
