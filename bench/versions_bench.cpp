// Version-history figures: saving a small change to a 1,000-file manuscript
// against plain `git add -A` + `git commit` on a copy, and listing 50 versions.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "bench/bench_support.hpp"
#include "lib/process.hpp"
#include "core/runtime.hpp"
#include "versions/history.hpp"

namespace {

namespace fs = std::filesystem;
using namespace oskel;
using Clock = std::chrono::steady_clock;

using bench::block_on;
using bench::Scratch;
using bench::write_file;

// Writes 50 directories of 20 files each, 1,000 in all, about 1.5 KB apiece. The section number d
// * 20 + f differs in each file (part7/sec3.tex gets 143), so no two files have the same content
// and git has to store 1,000 separate blobs.
void make_manuscript(const fs::path& root) {
  std::string body(1500, 'x');
  for (int d = 0; d < 50; ++d)
    for (int f = 0; f < 20; ++f)
      write_file(root / ("part" + std::to_string(d)) / ("sec" + std::to_string(f) + ".tex"),
                 "\\section{" + std::to_string(d * 20 + f) + "}\n" + body + "\n");
}

// Takes its arguments by value because a coroutine keeps its parameters in its own frame, so they
// outlive the caller's temporaries. A run that yields no Output and a git that ends unsuccessfully
// both come back as false.
asio::awaitable<bool> raw_git(std::string repo, std::vector<std::string> args) {
  process::Spec spec;
  spec.program = "git";
  spec.args = std::move(args);
  spec.cwd = fs::path(repo);
  spec.unset_env = {"GIT_*"};
  spec.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"LC_ALL", "C"}};
  process::Options options;
  options.timeout = std::chrono::seconds(60);
  auto result = co_await process::run(std::move(spec), std::move(options));
  co_return std::holds_alternative<process::Output>(result) && std::get<process::Output>(result).success();
}

void BM_SaveVersusRawGit(benchmark::State& state) {
  Scratch s;
  // Set before the Runtime is built, since setenv must not run while another thread may be reading
  // the environment.
  setenv("XDG_DATA_HOME", (s.dir / "data").c_str(), 1);
  Runtime rt;
  fs::path ours = s.dir / "ours", copy = s.dir / "copy", base = s.dir / "history";
  make_manuscript(ours);
  make_manuscript(copy);
  std::string root = ours.string();
  // The first save and the first commit take in the whole tree outside the timed loop, so each
  // round measures one changed file among 1,000.
  block_on(rt, versions::save_version(rt, root, base, "first"));
  // raw_git shuts out the system and global git configuration, so the commit identity has to come
  // from the command line. Git accepts -c only ahead of the subcommand, which is why "commit" is
  // appended after these.
  std::vector<std::string> ident{"-c", "user.name=b", "-c", "user.email=b@b"};
  block_on(rt, raw_git(copy.string(), {"init", "-q"}));
  block_on(rt, raw_git(copy.string(), {"add", "-A"}));
  auto commit = ident;
  for (const char* a : {"commit", "-q", "-m", "first"}) commit.push_back(a);
  block_on(rt, raw_git(copy.string(), commit));

  double ours_s = 0, raw_s = 0;
  int n = 0;
  for (auto _ : state) {
    ++n;
    // Both trees get the same new text before the clock starts. The counter makes each round a
    // real change; without it git commit would find nothing to commit and fail.
    write_file(ours / "part7/sec3.tex", "change " + std::to_string(n) + "\n");
    write_file(copy / "part7/sec3.tex", "change " + std::to_string(n) + "\n");
    auto t0 = Clock::now();
    auto saved = block_on(rt, versions::save_version(rt, root, base, "v" + std::to_string(n)));
    auto t1 = Clock::now();
    bool ok = block_on(rt, raw_git(copy.string(), {"add", "-A"}));
    auto c = ident;
    for (const char* a : {"commit", "-q", "-m", "v"}) c.push_back(a);
    ok = ok && block_on(rt, raw_git(copy.string(), c));
    auto t2 = Clock::now();
    // SkipWithError does not leave the loop body, so the failed round's times are still added
    // below.
    if (!saved || !ok) state.SkipWithError("a save failed");
    ours_s += std::chrono::duration<double>(t1 - t0).count();
    raw_s += std::chrono::duration<double>(t2 - t1).count();
  }
  // Mean per round in milliseconds: 0.5 s over 20 rounds gives 25. A ratio below 1 means
  // save_version was faster than add plus commit.
  state.counters["save_ms"] = ours_s / n * 1000;
  state.counters["raw_add_commit_ms"] = raw_s / n * 1000;
  state.counters["ratio"] = ours_s / raw_s;
  state.counters["cores"] = std::thread::hardware_concurrency();
}
// A fixed count keeps the library from rerunning the costly setup while it searches for a suitable
// number of iterations.
BENCHMARK(BM_SaveVersusRawGit)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ListFiftyVersions(benchmark::State& state) {
  Scratch s;
  Runtime rt;
  fs::path root = s.dir / "ms", base = s.dir / "history";
  make_manuscript(root);
  for (int i = 0; i < 50; ++i) {
    write_file(root / "main.tex", std::to_string(i));
    block_on(rt, versions::save_version(rt, root.string(), base, "v" + std::to_string(i)));
  }
  std::vector<double> times;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto list = block_on(rt, versions::list_versions(rt, root.string(), base, 0));
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // The time is recorded before this check, so the vector holds at least one entry for the
    // percentiles even when the first listing fails.
    if (!list || list->size() != 50) state.SkipWithError("listing failed");
  }
  // The percentiles are read by position, so the times must be sorted first. With 40 samples, p50
  // is index 20 and p95 is index 40 * 95 / 100 = 38, the second largest.
  std::sort(times.begin(), times.end());
  state.counters["p50_ms"] = times[times.size() / 2];
  state.counters["p95_ms"] = times[times.size() * 95 / 100];
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_ListFiftyVersions)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
