// project_read / project_write through the dispatcher and the stand-in engine
// next to the same HTTP request made directly to the same engine (a reused
// connection, as ours), and next to a plain file read and write of the same
// bytes (that ratio measures the engine, not us); project_tree of a
// 5,000-file manuscript. Prints the ratios, then paired samples of 1 KB
// reads and writes (each way once per round, so a figure and its anchor see
// the same load) with the stages between. OSKEL_BENCH_ROUNDS sets the rounds.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "host/fake/fake_host.hpp"
#include "app/command_table.hpp"
#include "app/test_commands.hpp"
#include "engine_fs/engine_request.hpp"
#include "core/dispatcher.hpp"
#include "app/startup.hpp"
#include "project/roots.hpp"
#include "supervisor/supervisor.hpp"

namespace fs = std::filesystem;
using namespace oskel;

namespace {

// OSKEL_BENCH_SPIN_US sets how long a worker stays awake after work (0: it
// sleeps at once), to compare with and without in one build.
std::chrono::microseconds bench_spin() {
  const char* v = std::getenv("OSKEL_BENCH_SPIN_US");
  return v ? std::chrono::microseconds(std::atoll(v)) : Runtime::kDefaultSpin;
}

// One application with the real engine for the whole run.
struct Bench {
  fs::path tmp;
  fs::path root;
  fs::path big_root;
  host::FakeHost host;
  Runtime runtime{0, 4, bench_spin()};
  AppConfig config = generated_context(embedded_assets());
  std::unique_ptr<App> app;
  std::unique_ptr<Shell> shell;
  CommandTable table = make_table();

  static CommandTable make_table() {
    CommandTable t = build_command_table();
    add_test_commands(t);  // the no-op task command, to price the dispatch alone
    return t;
  }

  Bench() {
    std::random_device rd;
    tmp = fs::temp_directory_path() / ("oskel-bench-" + std::to_string(rd()));
    for (const char* sub : {"home", "data", "state", "runtime", "config"}) fs::create_directories(tmp / sub);
    setenv("HOME", (tmp / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (tmp / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmp / "runtime").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
    setenv("OSKEL_RESOURCE_DIR", (self.parent_path() / "resources").c_str(), 1);
    tmp = fs::canonical(tmp);
    root = tmp / "Paper";
    big_root = tmp / "Big";
    fs::create_directories(root);
    for (int d = 0; d < 50; ++d) {
      fs::path dir = big_root / ("chapter" + std::to_string(d)) / "sections";
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) std::ofstream(dir / ("part" + std::to_string(f) + ".tex")) << "\\section{x}\n";
    }
    app = std::make_unique<App>(host, config, runtime);
    shell = std::make_unique<Shell>(*app);
    std::promise<void> done;
    host.post_main([&] {
      shell->setup_app();
      done.set_value();
    });
    done.get_future().wait();
    auto roots = app->state<ProjectRoots>();
    roots->authorize(root);
    roots->authorize(big_root);
    // Register both with the engine (waits for it to be ready).
    for (const auto& r : {root, big_root}) {
      host.queue_dialog_answer(r.native());
      Reply reply = call("project_open", json::object());
      if (reply.is_error()) throw std::runtime_error("project_open: " + reply.body);
    }
  }
  ~Bench() {
    shell->exit_shutdown_wait();
    runtime.stop();
    std::error_code ec;
    fs::remove_all(tmp, ec);
  }

  Reply call(const std::string& name, const json& args) {
    std::chrono::steady_clock::time_point received;
    return call(name, args, received);
  }
  /// As `call`; `received` is when the main thread took the call (in the
  /// window, where the page's request arrives).
  Reply call(const std::string& name, const json& args, std::chrono::steady_clock::time_point& received) {
    auto p = std::make_shared<std::promise<Reply>>();
    auto f = p->get_future();
    host.post_main([this, p, name, payload = dump_json(args), &received] {
      received = std::chrono::steady_clock::now();
      IncomingCall c{name, payload, "main", [p](Reply r) { p->set_value(std::move(r)); }};
      invoke_dispatcher(*app, table, std::move(c));
    });
    return f.get();
  }
};

Bench* bench = nullptr;

/// The engine's own HTTP service, asked directly: one handle, so one kept
/// connection, with the headers and body our request path sends.
class DirectEngine {
 public:
  DirectEngine() {
    auto sv = bench->app->state<supervisor::Supervisor>();
    auto conn = asio::co_spawn(bench->app->executor(), sv->wait_for_fs_connection(std::chrono::seconds(60)),
                               asio::use_future)
                    .get();
    if (!conn || !conn->fs_token) throw std::runtime_error("no engine connection");
    base_ = conn->base_url;
    headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + conn->token).c_str());
    headers_ = curl_slist_append(headers_, ("X-KIVO-Fs-Token: " + *conn->fs_token).c_str());
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_ = curl_easy_init();
  }
  ~DirectEngine() {
    curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
  }
  /// POSTs `body`; the reply's body, parsed as the native side would.
  json post(const std::string& path, const std::string& body) {
    std::string reply;
    curl_easy_setopt(curl_, CURLOPT_URL, (base_ + path).c_str());
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
      static_cast<std::string*>(u)->append(d, s * n);
      return s * n;
    });
    if (curl_easy_perform(curl_) != CURLE_OK) throw std::runtime_error("direct request failed");
    return json::parse(reply);
  }

 private:
  std::string base_;
  curl_slist* headers_ = nullptr;
  CURL* curl_ = nullptr;
};
DirectEngine* direct = nullptr;

std::string text_of(size_t bytes) {
  std::string s;
  s.reserve(bytes);
  while (s.size() < bytes) s += "The quick brown fox jumps over the lazy dog, \\cite{x}.\n";
  s.resize(bytes);
  return s;
}

void BM_DirectRead(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  fs::path file = bench->root / ("direct-" + std::to_string(size) + ".tex");
  std::ofstream(file, std::ios::binary) << text_of(size);
  for (auto _ : state) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    benchmark::DoNotOptimize(s.str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_ProjectRead(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  std::string rel = "read-" + std::to_string(size) + ".tex";
  std::ofstream(bench->root / rel, std::ios::binary) << text_of(size);
  json args = {{"root", bench->root.native()}, {"relPath", rel}};
  for (auto _ : state) {
    Reply r = bench->call("project_read", args);
    if (r.is_error()) state.SkipWithError(r.body.c_str());
    benchmark::DoNotOptimize(r.body);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_EngineHttpRead(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  std::string rel = "read-" + std::to_string(size) + ".tex";
  std::ofstream(bench->root / rel, std::ios::binary) << text_of(size);
  std::string body = dump_json(json{{"rel_path", rel}, {"root", bench->root.native()}});
  for (auto _ : state) benchmark::DoNotOptimize(direct->post("/v1/fs/read", body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_EngineHttpWrite(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  std::string body = dump_json(
      json{{"content", text_of(size)}, {"rel_path", "write-" + std::to_string(size) + ".tex"}, {"root", bench->root.native()}});
  for (auto _ : state) benchmark::DoNotOptimize(direct->post("/v1/fs/write", body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_DirectWrite(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  std::string content = text_of(size);
  fs::path file = bench->root / ("direct-w-" + std::to_string(size) + ".tex");
  for (auto _ : state) {
    // The same atomic replace the engine does: a temporary file renamed over.
    fs::path tmp = file;
    tmp += ".tmp";
    std::ofstream(tmp, std::ios::binary) << content;
    fs::rename(tmp, file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_ProjectWrite(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  json args = {{"root", bench->root.native()},
               {"relPath", "write-" + std::to_string(size) + ".tex"},
               {"content", text_of(size)}};
  for (auto _ : state) {
    Reply r = bench->call("project_write", args);
    if (r.is_error()) state.SkipWithError(r.body.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_DirectTreeWalk(benchmark::State& state) {
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(bench->big_root)) n += e.is_regular_file();
    benchmark::DoNotOptimize(n);
  }
}

void BM_ProjectTree5000(benchmark::State& state) {
  json args = {{"root", bench->big_root.native()}};
  for (auto _ : state) {
    Reply r = bench->call("project_tree", args);
    if (r.is_error()) state.SkipWithError(r.body.c_str());
    benchmark::DoNotOptimize(r.body);
  }
}

constexpr int64_t kSmall = 1024;
constexpr int64_t kLarge = 10'000'000;
BENCHMARK(BM_DirectRead)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectRead)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineHttpRead)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineHttpWrite)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectWrite)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectWrite)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectTreeWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectTree5000)->Unit(benchmark::kMillisecond);

// Keeps each run's real time per iteration so the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred) seconds[r.benchmark_name()] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
};


// ---- paired samples ---------------------------------------------------------
// The machine is shared: the load changes between two benchmarks run one
// after the other. Here every round takes one sample of each way in turn
// (the order rotating), so each figure and its anchor see the same load.
// The stages between (dispatch alone, the engine request without the
// dispatch, the root check) show where the time beyond the engine goes.

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p / 100 * (v.size() - 1) + 0.5))];
}

void must(const Reply& r) {
  if (r.is_error()) throw std::runtime_error(r.body);
}

// A way that starts its own clock later than the call (see `from_main`) sets it here.
std::optional<std::chrono::steady_clock::time_point> started_at;

// OSKEL_BENCH_GAP_US: a pause before each sample, as between a user's
// actions (longer than the spin time, every call finds the threads asleep).
const long gap_us = [] {
  const char* v = std::getenv("OSKEL_BENCH_GAP_US");
  return v ? std::atol(v) : 0L;
}();

template <class F>
double time_us(F&& f) {
  if (gap_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
  started_at.reset();
  auto t0 = std::chrono::steady_clock::now();
  f();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(t1 - started_at.value_or(t0)).count();
}

/// The command timed from the main thread's receipt of the call to the
/// caller holding the reply: the path a window's request takes (the
/// page's own trip to the main thread is the same for any request it
/// makes, so it is left out, while the trip back stands for the worker's
/// hand-back to the main thread).
void from_main(const std::string& name, const json& args) {
  std::chrono::steady_clock::time_point received;
  must(bench->call(name, args, received));
  started_at = received;
}

void paired(const char* title, int rounds, std::vector<std::pair<std::string, std::function<void()>>> ways) {
  std::vector<std::vector<double>> samples(ways.size());
  for (auto& w : ways) w.second();  // warm up
  for (int r = 0; r < rounds; ++r)
    for (size_t k = 0; k < ways.size(); ++k) {
      size_t i = (k + static_cast<size_t>(r)) % ways.size();
      samples[i].push_back(time_us(ways[i].second));
    }
  double anchor50 = pct(samples[0], 50), anchor90 = pct(samples[0], 90);
  std::printf("\n%s, %d rounds, each way once per round (microseconds; workers stay awake %lld us after work, "
              "pause before each sample %ld us)\n",
              title, rounds, static_cast<long long>(bench->runtime.spin_time().count()), gap_us);
  for (size_t i = 0; i < ways.size(); ++i) {
    double p50 = pct(samples[i], 50), p90 = pct(samples[i], 90);
    std::printf("  %-52s p50 %8.1f  p90 %8.1f", ways[i].first.c_str(), p50, p90);
    if (i == 0) std::printf("  (anchor)\n");
    else std::printf("  ratio p50 %.2fx  p90 %.2fx\n", p50 / anchor50, p90 / anchor90);
  }
}

void paired_figures(int rounds) {
  const std::string rel = "paired.tex";
  std::ofstream(bench->root / rel, std::ios::binary) << text_of(1024);
  const std::string root = bench->root.native();
  const json read_args = {{"root", root}, {"relPath", rel}};
  const json write_args = {{"root", root}, {"relPath", "paired-w.tex"}, {"content", text_of(1024)}};
  const std::string read_body = dump_json(json{{"rel_path", rel}, {"root", root}});
  const std::string write_body = dump_json(json{{"content", text_of(1024)}, {"rel_path", "paired-w.tex"}, {"root", root}});
  auto roots = bench->app->state<ProjectRoots>();
  App& app = *bench->app;
  auto engine_call = [&app](const char* path, json body) {
    std::promise<engine::EngineResult> p;
    auto f = p.get_future();
    asio::co_spawn(app.executor(), engine::engine_request(app, path, std::move(body), 30'000),
                   [&p](std::exception_ptr, engine::EngineResult r) { p.set_value(std::move(r)); });
    engine::EngineResult r = f.get();
    if (!r.ok()) throw std::runtime_error(r.error());
  };
  paired("project_read 1 KB", rounds,
         {{"engine asked directly (one kept connection)", [&] { direct->post("/v1/fs/read", read_body); }},
          {"project_read through the dispatcher", [&] { must(bench->call("project_read", read_args)); }},
          {"  the same, from the main thread's receipt", [&] { from_main("project_read", read_args); }},
          {"engine_request alone (no dispatch, no root check)",
           [&] { engine_call("/v1/fs/read", json{{"rel_path", rel}, {"root", root}}); }},
          {"no-op task command through the dispatcher", [&] { must(bench->call("__test_echo", json::object())); }},
          {"  the same, from the main thread's receipt", [&] { from_main("__test_echo", json::object()); }},
          {"root check alone", [&] {
             if (!roots->require_opened(root)) throw std::runtime_error("root check failed");
           }}});
  paired("project_write 1 KB", rounds,
         {{"engine asked directly (one kept connection)", [&] { direct->post("/v1/fs/write", write_body); }},
          {"project_write through the dispatcher", [&] { must(bench->call("project_write", write_args)); }},
          {"  the same, from the main thread's receipt", [&] { from_main("project_write", write_args); }},
          {"engine_request alone (no dispatch, no checks)",
           [&] {
             engine_call("/v1/fs/write",
                         json{{"content", text_of(1024)}, {"rel_path", "paired-w.tex"}, {"root", root}});
           }},
          {"root check and .git refusal alone", [&] {
             auto opened = roots->require_opened(root);
             if (!opened) throw std::runtime_error("root check failed");
             auto target = safe_real_path(*opened, "paired-w.tex", false);
             if (!target || is_git_internal(*opened, *target)) throw std::runtime_error("refused");
           }}});
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench b;
  bench = &b;
  DirectEngine d;
  direct = &d;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& s = reporter.seconds;
  auto ratio = [&](const std::string& what, const std::string& ref) {
    if (s.count(what) && s.count(ref))
      std::printf("ratio %-26s / %-28s %8.2fx  (%.3f ms vs %.3f ms)\n", what.c_str(), ref.c_str(), s[what] / s[ref],
                  s[what] * 1e3, s[ref] * 1e3);
  };
  std::printf("\ncores: %u\n", std::thread::hardware_concurrency());
  for (const char* size : {"1024", "10000000"}) {
    ratio(std::string("BM_ProjectRead/") + size, std::string("BM_EngineHttpRead/") + size);
    ratio(std::string("BM_ProjectWrite/") + size, std::string("BM_EngineHttpWrite/") + size);
    ratio(std::string("BM_ProjectRead/") + size, std::string("BM_DirectRead/") + size);
    ratio(std::string("BM_ProjectWrite/") + size, std::string("BM_DirectWrite/") + size);
  }
  ratio("BM_ProjectTree5000", "BM_DirectTreeWalk");
  const char* rounds = std::getenv("OSKEL_BENCH_ROUNDS");
  paired_figures(rounds ? std::atoi(rounds) : 400);
  direct = nullptr;
  bench = nullptr;
  benchmark::Shutdown();
  return 0;
}
