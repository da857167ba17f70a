// Engine supervision figures:
//  - launch to ready through the supervisor, next to the stand-in's own time
//    from process start to its handshake line (the overhead is what the
//    supervisor adds: probe, token check, message hops; goal <= 0.1 s);
//  - engine_state latency while 200 callers poll it at once.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "host/fake/fake_host.hpp"
#include "core/app.hpp"
#include "lib/paths.hpp"
#include "lib/process.hpp"
#include "core/runtime.hpp"
#include "supervisor/supervisor.hpp"

using namespace oskel;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

double ms(steady_clock::duration d) { return duration<double, std::milli>(d).count(); }

// Nearest-rank pick from a sorted copy, with p as a fraction from 0 to 1; the caller's order is
// kept because v is taken by value. With 8 samples p = 0.5 gives index 4, the fifth smallest, with
// no averaging of the middle two. p = 1.0 gives index 8, which the min pulls back to 7, the
// maximum. No samples gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

/// Process start to handshake line of the stand-in, spawned directly.
double raw_handshake_ms(Runtime& rt, const fs::path& res) {
  process::Spec spec;
  spec.program = (res / "engine/python/bin/python3.11").string();
  spec.args = {"-m", "oskel_engine"};
  spec.env = {{"PYTHONPATH", (res / "engine/pylib").string()},
              {"PYTHONDONTWRITEBYTECODE", "1"},
              {"OSKEL_ENGINE_HOST", "127.0.0.1"},
              {"OSKEL_ENGINE_PORT", "0"},
              {"OSKEL_ENGINE_TOKEN", "bench"},
              {"OSKEL_FS_TOKEN", "bench"}};
  // The promise and the flag are shared with the output callback, so they stay valid if it runs
  // again after this function has returned.
  auto seen = std::make_shared<std::promise<steady_clock::time_point>>();
  auto once = std::make_shared<std::once_flag>();
  auto start = steady_clock::now();
  auto child = process::ChildHandle::spawn(rt.executor(), spec, [seen, once](process::Stream, const std::string& l) {
    // A promise takes one value only, and a second set_value would throw, so call_once lets just
    // the first matching line set the time.
    if (l.starts_with("KIVO_ENGINE_HANDSHAKE ")) std::call_once(*once, [&] { seen->set_value(steady_clock::now()); });
  });
  // Blocks the calling thread until the line is seen, so call it from outside the runtime's own
  // workers, as main does.
  auto at = seen->get_future().get();
  return ms(at - start);
}

struct Sandbox {
  fs::path dir = fs::temp_directory_path() / ("oskel-engine-bench-" + std::to_string(std::random_device{}()));
  Sandbox() {
    fs::create_directories(dir);
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

/// One caller asking for the status again and again, recording each latency.
asio::awaitable<void> poll_state(std::shared_ptr<supervisor::Supervisor> sv, steady_clock::time_point until,
                                 std::vector<double>* out) {
  // The deadline is checked only between calls, so the last sample may finish after it. Taking sv
  // by value keeps the supervisor alive as long as this coroutine.
  while (steady_clock::now() < until) {
    auto start = steady_clock::now();
    auto asking = sv->status();
    std::optional<supervisor::EngineStatus> s = co_await std::move(asking);
    (void)s;
    out->push_back(ms(steady_clock::now() - start));
  }
}

}  // namespace

int main() {
  // Declared first, so HOME and the XDG folders are redirected before the app is built, and the
  // folder is removed only after the app and runtime are destroyed.
  Sandbox sandbox;
  fs::path res = resource_dir();
  // The bench binary sits one folder below the build tree's resources.
  if (!fs::exists(res / "engine")) res = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "resources";
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  if (!fs::exists(res / "engine")) {
    std::fprintf(stderr, "no engine under %s\n", res.c_str());
    return 1;
  }

  Runtime rt;
  host::FakeHost host;
  AppConfig config = generated_context(embedded_assets());
  App app(host, config, rt);

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<uint64_t, steady_clock::time_point>> readies;
  host.on_event([&](const host::FakeHost::Event& e) {
    // The quoted word is searched for in the raw text first, so only payloads that contain it are
    // parsed as JSON.
    if (e.name != "engine:status" || e.payload.find("\"ready\"") == std::string::npos) return;
    auto gen = json::parse(e.payload)["generation"].get<uint64_t>();
    std::lock_guard lock(m);
    readies.emplace_back(gen, steady_clock::now());
    cv.notify_all();
  });
  auto wait_ready = [&](uint64_t gen) {
    std::unique_lock lock(m);
    // The predicate looks through the recorded events before sleeping, so a generation that became
    // ready before this call is still found.
    cv.wait_for(lock, 60s, [&] {
      return std::any_of(readies.begin(), readies.end(), [&](auto& r) { return r.first == gen; });
    });
    for (auto& r : readies)
      if (r.first == gen) return r.second;
    return steady_clock::time_point{};
  };

  // Warm the interpreter's file cache once, as a running system would have it.
  raw_handshake_ms(rt, res);

  constexpr int kRounds = 8;
  std::vector<double> raw, supervised;
  // All direct launches finish before the supervisor is installed, so no supervised engine
  // competes with them.
  for (int i = 0; i < kRounds; ++i) raw.push_back(raw_handshake_ms(rt, res));

  supervisor::install_supervisor(app, {supervisor::Timings{}, res});
  auto sv = app.state<supervisor::Supervisor>();
  auto t0 = steady_clock::now();
  // install_supervisor posts Start; generation 1 is that launch.
  supervised.push_back(ms(wait_ready(1) - t0));
  // Generations 2 to 8 plus the first launch give 8 samples, as many as the direct side. This
  // relies on each restart raising the generation by exactly one.
  for (uint64_t gen = 2; gen <= kRounds; ++gen) {
    // The clock starts before the restart is requested, so the sample covers everything restart()
    // does as well as the new launch.
    auto start = steady_clock::now();
    asio::co_spawn(rt.executor(), sv->restart(), asio::use_future).get();
    supervised.push_back(ms(wait_ready(gen) - start));
  }

  double raw_best = *std::min_element(raw.begin(), raw.end());
  double sup_best = *std::min_element(supervised.begin(), supervised.end());
  std::printf("engine launch: stand-in start->handshake  best %.1f ms  median %.1f ms\n", raw_best,
              percentile(raw, 0.5));
  std::printf("engine launch: supervisor launch->ready   best %.1f ms  median %.1f ms\n", sup_best,
              percentile(supervised, 0.5));
  // With medians of 250 ms direct and 310 ms supervised, this prints an overhead of 60.0 ms and a
  // ratio of 1.24.
  std::printf("engine launch: overhead (median - median) %.1f ms  ratio %.2f  (goal <= 100 ms)\n",
              percentile(supervised, 0.5) - percentile(raw, 0.5), percentile(supervised, 0.5) / percentile(raw, 0.5));

  // engine_state while 200 callers poll.
  constexpr int kCallers = 200;
  const auto kFor = 2s;
  // Sized up front so that the pointers to its elements stay valid; each poller appends only to
  // its own vector, so no lock is needed.
  std::vector<std::vector<double>> per(kCallers);
  std::vector<std::future<void>> done;
  auto until = steady_clock::now() + kFor;
  for (int c = 0; c < kCallers; ++c) {
    done.push_back(asio::co_spawn(
        rt.executor(),
        poll_state(sv, until, &per[c]),
        asio::use_future));
  }
  // Every poller must have ended before its vector is read below; get() also rethrows an exception
  // from a poller.
  for (auto& f : done) f.get();
  std::vector<double> all;
  for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
  std::printf("engine_state with %d pollers: %zu calls in %.0f s, p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", kCallers,
              all.size(), duration<double>(kFor).count(), percentile(all, 0.5), percentile(all, 0.99),
              percentile(all, 1.0));

  // Shutdown runs as a coroutine on the runtime, so it has to complete before the runtime is
  // stopped.
  asio::co_spawn(rt.executor(), sv->shutdown(), asio::use_future).get();
  rt.stop();
  return 0;
}
