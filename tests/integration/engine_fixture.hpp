#pragma once
// A supervisor running against real stand-in engines. The engine is
// launched through a resource folder of its own whose interpreter is a small
// wrapper around the system Python: it records every launch (count and pid)
// and can apply per-launch fault switches ("crash, crash, then behave"),
// ignore the termination signal, or print invalid and chatty output first.
#include <signal.h>

#include <fstream>
#include <map>
#include <thread>

#include "support/files.hpp"
#include "support/test_app.hpp"
#include "supervisor/supervisor.hpp"

namespace oskel::testing {

using namespace std::chrono_literals;

inline const char* kEngineWrapper = R"(#!/bin/sh
dir=$(dirname "$0")/../../..
n=$(( $(cat "$dir/launches" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$dir/launches"
echo "$$" >> "$dir/pids"
env > "$dir/env.$n"
if [ -n "$OSKEL_TEST_LAUNCH_STEPS" ]; then
  step=$(printf '%s|' "$OSKEL_TEST_LAUNCH_STEPS" | cut -s -d'|' -f"$n")
  for kv in $step; do export "$kv"; done
fi
[ "$OSKEL_TEST_IGNORE_TERM" = 1 ] && trap '' TERM
if [ "$OSKEL_TEST_NOISE" = 1 ]; then
  printf 'noise \377\376 not utf-8\n'
  printf 'KIVO_ENGINE_HANDSHAKE \n'
  i=0; while [ $i -lt 20000 ]; do echo "chatty line $i"; i=$((i+1)); done
fi
exec /usr/bin/python3 "$@"
)";

/// Timings twenty times shorter where that keeps the rules intact (and a
/// Python start on a busy machine well inside the start budget).
inline supervisor::Timings fast_timings() {
  auto t = supervisor::Timings{}.scaled(0.05);
  t.probe_timeout = 1000ms;   // a real HTTP answer on a busy machine
  t.startup_budget = 8000ms;  // a dozen engines starting at once on a loaded machine take seconds each
  t.stop_term_wait = 2000ms;  // long enough for Python to end on SIGTERM
  t.stop_kill_wait = 500ms;
  // Five crashed launches with their back-offs outlast a 9 s window on a loaded machine, and the
  // rule under test then never fires.
  t.crash_window = 60000ms;
  return t;
}

class EngineFixture {
 public:
  EngineFixture() {
    namespace fs = std::filesystem;
    auto engine = res_.path() / "engine";
    fs::create_directories(engine / "python" / "bin");
    fs::create_directory_symlink(fs::path(OSKEL_SOURCE_DIR) / "engine" / "pylib", engine / "pylib");
    auto py = engine / "python" / "bin" / "python3.11";
    std::ofstream(py) << kEngineWrapper;
    fs::permissions(py, fs::perms::owner_all);
  }
  ~EngineFixture() { stop(); }

  void start(supervisor::Timings t = fast_timings()) {
    supervisor::install_supervisor(app_.app(), {t, res_.path()});
  }
  /// The exit path: stop the engine (bounded), as at quit.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    app_.shell().exit_shutdown_wait();
  }

  TestApp& app() { return app_; }
  std::filesystem::path resource_dir() const { return res_.path(); }
  std::shared_ptr<supervisor::Supervisor> supervisor() { return app_.app().state<supervisor::Supervisor>(); }

  /// Every engine:status as "status/generation[:reason]".
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (auto& e : app_.host().events()) {
      if (e.name != "engine:status") continue;
      auto j = json::parse(e.payload);
      out.push_back(j["status"].get<std::string>() + "/" + std::to_string(j["generation"].get<uint64_t>()) +
                    (j.contains("reason") ? ":" + j["reason"].get<std::string>() : ""));
    }
    return out;
  }
  std::string last_status() {
    auto s = statuses();
    return s.empty() ? "" : s.back();
  }
  /// Polls until the last status is `want` (or `limit` passes).
  bool wait_status(const std::string& want, std::chrono::milliseconds limit = 20s) {
    return wait([&] { return last_status() == want; }, limit);
  }
  template <class F>
  static bool wait(F pred, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return pred();
  }

  int launches() const {
    int n = 0;
    std::ifstream(res_.path() / "launches") >> n;
    return n;
  }
  std::vector<int> pids() const {
    std::vector<int> out;
    std::ifstream in(res_.path() / "pids");
    for (int p; in >> p;) out.push_back(p);
    return out;
  }
  /// The environment launch `n` started with.
  std::map<std::string, std::string> launch_env(int n) const {
    std::map<std::string, std::string> out;
    std::ifstream in(res_.path() / ("env." + std::to_string(n)));
    for (std::string line; std::getline(in, line);)
      if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    return out;
  }
  /// No launched engine is running or left as a zombie.
  bool no_engine_left() const {
    return wait(
        [&] {
          for (int p : pids())
            if (std::filesystem::exists("/proc/" + std::to_string(p))) return false;
          return true;
        },
        3s);
  }

 private:
  TestEnv env_;
  TempDir res_;
  TestApp app_;
  bool stopped_ = false;
};

}  // namespace oskel::testing
