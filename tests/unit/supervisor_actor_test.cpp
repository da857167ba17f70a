// The supervisor's state machine through a fake effects layer: every
// transition, the stale-generation and stale-tick rules, the restart policy.
#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "core/runtime.hpp"
#include "supervisor/actor.hpp"

namespace oskel::supervisor {
namespace {

using namespace std::chrono_literals;

// Stands in for the running engine and records what the actor does to it. The Log is shared
// because the actor owns the process object and may destroy it while the test still needs the
// counts.
struct FakeProcess : EngineProcess {
  struct Log {
    int terms = 0, kills = 0;
    // When false, term() leaves the process running, which forces the actor on to kill().
    bool exits_on_term = true;
    bool exited = false;
    // Whether a connection was published when the process was told to end.
    std::function<bool()> published_now;
    // Stays empty until term() runs, so a test can tell "not published" from "never told to end".
    std::optional<bool> published_at_term;
  };
  std::shared_ptr<Log> log;
  explicit FakeProcess(std::shared_ptr<Log> l) : log(std::move(l)) {}
  void term() override {
    if (log->published_now) log->published_at_term = log->published_now();
    ++log->terms;
    if (log->exits_on_term) log->exited = true;
  }
  void kill() override {
    ++log->kills;
    log->exited = true;
  }
  // Answers at once with the recorded state and ignores the time limit, so a stop that ends in a
  // kill costs the tests no waiting.
  asio::awaitable<bool> wait_for_exit(milliseconds) override { co_return log->exited; }
};

// Records what the actor asks for instead of carrying it out. Nothing happens by itself: a timer
// fires, a probe answers and a process dies only when a test sends the matching message, so late,
// repeated and out-of-order replies can be played at will.
class FakeEffects : public Effects {
 public:
  std::vector<EngineStatus> emitted;
  std::vector<std::pair<milliseconds, ActorMsg>> timers;
  std::vector<std::string> probes;  // base URLs probed
  // The actor hands over a function that wraps a result into its message. Keeping it lets a test
  // deliver the answer later, or several times, with the generation it was asked under.
  std::vector<std::function<ActorMsg(ProbeResult)>> probe_makers;
  std::vector<std::pair<std::string, std::string>> validations;
  std::vector<std::function<ActorMsg(Outcome)>> validation_makers;
  std::vector<std::tuple<uint64_t, std::string, std::string>> attaches;
  // One log for each successful launch, in order; a launch that fails adds none.
  std::vector<std::shared_ptr<FakeProcess::Log>> processes;
  // An empty queue, or an empty optional at its front, means the launch succeeds.
  std::deque<std::optional<LaunchError>> launch_errors;  // front: next launch's outcome
  std::map<std::string, std::string> vars;
  // Moves only when a test moves it, which makes the crash window exact to the second.
  Clock::time_point clock = Clock::time_point{} + 1h;
  // Zero draws the shortest back-off, 0 ms; the test that checks the cap sets all bits instead.
  uint64_t random = 0;
  int token_count = 0;

  void emit(const EngineStatus& s) override { emitted.push_back(s); }
  Clock::time_point now() override { return clock; }
  uint64_t random_u64() override { return random; }
  // Numbered tokens show which was drawn first: in a first launch engine_token is token1 and
  // fs_token is token2.
  std::string new_token() override { return "token" + std::to_string(++token_count); }
  std::optional<std::string> env(const char* name) override {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  }
  LaunchResult launch(uint64_t, const std::string&, const std::string&) override {
    if (!launch_errors.empty()) {
      auto e = launch_errors.front();
      launch_errors.pop_front();
      if (e) return *e;
    }
    processes.push_back(std::make_shared<FakeProcess::Log>());
    // Capturing this stays valid after fx = FakeEffects{}, since the assignment replaces the
    // contents and not the object.
    processes.back()->published_now = [this] { return published().has_value(); };
    return std::unique_ptr<EngineProcess>(new FakeProcess(processes.back()));
  }
  void post_after(milliseconds d, ActorMsg m) override { timers.emplace_back(d, std::move(m)); }
  void probe_health(std::string url, std::function<ActorMsg(ProbeResult)> make) override {
    probes.push_back(url);
    probe_makers.push_back(std::move(make));
  }
  void validate_token(std::string url, std::string token, std::function<ActorMsg(Outcome)> make) override {
    validations.emplace_back(url, token);
    validation_makers.push_back(std::move(make));
  }
  void attach(uint64_t gen, std::string url, std::string token) override { attaches.emplace_back(gen, url, token); }
  std::vector<std::optional<FsConnection>> publications;
  void publish_connection(std::optional<FsConnection> c) override { publications.push_back(std::move(c)); }
  // Nothing published yet and a connection withdrawn read the same; the actor withdraws by
  // publishing an empty value.
  std::optional<FsConnection> published() const { return publications.empty() ? std::nullopt : publications.back(); }

  // Each entry reads status/generation, with a colon and the reason if there is one, as in
  // "failed/1:engine rejected the session token".
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (auto& s : emitted) out.push_back(s.status + "/" + std::to_string(s.generation) + (s.reason ? ":" + *s.reason : ""));
    return out;
  }
  /// The last timer of a message type.
  template <class M>
  std::optional<std::pair<milliseconds, M>> last_timer() const {
    // Searches from the newest back, past timers of other kinds. A hit may stem from an earlier
    // step, so tests that mean "nothing new was scheduled" compare timers.size() instead.
    for (auto it = timers.rbegin(); it != timers.rend(); ++it) {
      if (auto* m = std::get_if<M>(&it->second)) return std::pair{it->first, *m};
    }
    return std::nullopt;
  }
};

// Drives one Actor by hand, message by message. Tests that need a fresh start assign fx in place
// and then rebuild the actor, which works on fx by reference.
class ActorTest : public ::testing::Test {
 public:
  Runtime rt{1, 1};
  FakeEffects fx;
  Timings t;
  // Declared last, so it is destroyed before the effects and the runtime it works with.
  std::unique_ptr<Actor> actor = std::make_unique<Actor>(fx, t);

  void send(ActorMsg m) {
    // get() blocks until the message is handled in full, so the test thread can read the actor and
    // fx afterwards without a lock.
    asio::co_spawn(rt.executor(), actor->handle(std::move(m)), asio::use_future).get();
    expect_published_is_the_answer();
  }

  // An empty fs token prints as nothing and an absent one in words, so mixing the two up fails the
  // comparison.
  static std::string describe(const std::optional<FsConnection>& c) {
    return c ? c->base_url + " " + c->token + " " + c->fs_token.value_or("(no fs token)") : "none";
  }

  /// After every message of every test here: the connection request paths
  /// read without asking is the one the actor would answer with.
  void expect_published_is_the_answer() {
    auto reply = std::make_shared<OneShot<std::optional<FsConnection>>>(rt.executor());
    // Calls handle directly: send() runs this check after each message and would recurse without
    // end.
    asio::co_spawn(rt.executor(), actor->handle(msg::FsConnection{reply}), asio::use_future).get();
    auto answer = reply->try_get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(describe(fx.published()), describe(*answer)) << "in state " << static_cast<int>(actor->state());
  }

  template <class T, class M>
  T ask() {
    auto reply = std::make_shared<OneShot<T>>(rt.executor());
    send(M{reply});
    auto got = reply->try_get();
    EXPECT_TRUE(got) << "every query is answered at once";
    return got ? *got : T{};
  }

  std::optional<EngineStatus> status() { return ask<std::optional<EngineStatus>, msg::Status>(); }
  std::optional<EngineConnection> connection() { return ask<std::optional<EngineConnection>, msg::Connection>(); }
  std::optional<FsConnection> fs_connection() { return ask<std::optional<FsConnection>, msg::FsConnection>(); }
  bool stop(bool final = false) {
    auto reply = std::make_shared<OneShot<bool>>(rt.executor());
    send(msg::Stop{reply, final});
    auto got = reply->try_get();
    EXPECT_TRUE(got) << "the stop is answered once it is done";
    return got ? *got : false;
  }

  /// Launch → handshake → probe ready → token accepted.
  void bring_ready(uint16_t port = 4000) {
    // After a Respawn or Restart the actor is already Starting, and only an Idle one needs the
    // Start. The generation is read afterwards, because a launch raises it and messages with an
    // old number are dropped.
    if (actor->state() == EngineState::Idle) send(msg::Start{});
    uint64_t g = actor->generation();
    send(msg::Handshake{g, port});
    send(fx.probe_makers.back()(ProbeResult{true, true}));
    send(fx.validation_makers.back()(std::nullopt));
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(actor->state(), EngineState::Ready);
  }
};

TEST_F(ActorTest, LaunchEmitsStartingTwiceThenReadyAndAnswersQueries) {
  EXPECT_FALSE(status());
  send(msg::Start{});
  EXPECT_EQ(actor->state(), EngineState::Starting);
  EXPECT_EQ(fx.statuses(), (std::vector<std::string>{"starting/1", "starting/1"}));
  ASSERT_EQ(fx.processes.size(), 1u);
  EXPECT_EQ(*actor->engine_token(), "token1");
  EXPECT_EQ(*actor->fs_token(), "token2");
  auto budget = fx.last_timer<msg::StartupBudgetExpired>();
  ASSERT_TRUE(budget);
  EXPECT_EQ(budget->first, t.startup_budget);
  EXPECT_FALSE(connection());

  send(msg::Handshake{1, 4321});
  EXPECT_EQ(fx.probes, (std::vector<std::string>{"http://127.0.0.1:4321"}));
  send(fx.probe_makers.back()(ProbeResult{true, false}));
  send(fx.probe_makers.back()(ProbeResult{true, false}));  // stale chain message is the next probe, not this
  EXPECT_EQ(fx.statuses().back(), "warming/1");
  auto seen = fx.statuses();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "warming/1"), 1) << "warming emitted once";
  auto probe = fx.last_timer<msg::StartupProbe>();
  ASSERT_TRUE(probe);
  // The timer waits the current gap and carries the next one, half as long again: 500 ms now, 750
  // ms after it.
  EXPECT_EQ(probe->first, 500ms);
  EXPECT_EQ(probe->second.delay_ms, 750u);

  send(fx.probe_makers.back()(ProbeResult{true, true}));
  ASSERT_EQ(fx.validations.size(), 1u);
  EXPECT_EQ(fx.validations[0].first, "http://127.0.0.1:4321");
  EXPECT_EQ(fx.validations[0].second, "token1");
  send(fx.validation_makers.back()(std::nullopt));
  EXPECT_EQ(actor->state(), EngineState::Ready);
  EXPECT_EQ(fx.statuses().back(), "ready/1");

  auto conn = connection();
  ASSERT_TRUE(conn);
  // The JSON carries the engine token but not the fs token, which is read through fs_connection().
  EXPECT_EQ(conn->to_json().dump(), R"({"baseUrl":"http://127.0.0.1:4321","token":"token1","state":"ready"})");
  auto fsc = fs_connection();
  ASSERT_TRUE(fsc);
  EXPECT_EQ(fsc->fs_token, "token2");
  auto last = status();
  EXPECT_EQ(last->to_json().dump(), R"({"status":"ready","generation":1})");
  auto live = fx.last_timer<msg::LivenessProbe>();
  ASSERT_TRUE(live);
  EXPECT_EQ(live->first, t.liveness_interval);
  EXPECT_EQ(live->second.tick, actor->liveness_tick());
}

TEST_F(ActorTest, StartupProbeGapsGrowToTheCap) {
  send(msg::Start{});
  send(msg::Handshake{1, 1});
  std::vector<uint64_t> gaps;
  for (int i = 0; i < 7; ++i) {
    send(fx.probe_makers.back()(ProbeResult{false, false}));
    auto p = fx.last_timer<msg::StartupProbe>();
    gaps.push_back(static_cast<uint64_t>(p->first.count()));
    send(p->second);
  }
  // Each gap is the last times 1.5, rounded down and capped at 2000: 1125 gives 1687, and 1687
  // would give 2530, so it is cut to 2000.
  EXPECT_EQ(gaps, (std::vector<uint64_t>{500, 750, 1125, 1687, 2000, 2000, 2000}));
  EXPECT_EQ(actor->state(), EngineState::Starting) << "unreachable probes do not warm";
}

TEST_F(ActorTest, ValidationSwitchOnlyExactZero) {
  struct Case {
    const char* engine;
    const char* token;
    bool validates;
  };
  // The engine variable is looked at first: "1" there validates although the token variable is
  // "0". The token variable decides when the first is unset. Values other than exactly "0", even
  // "00" or an empty string, leave validation on.
  const Case cases[] = {{nullptr, nullptr, true}, {"0", nullptr, false}, {nullptr, "0", false},
                        {"false", nullptr, true}, {"00", nullptr, true}, {"", nullptr, true},
                        {"1", "0", true}};
  for (const auto& c : cases) {
    FakeEffects f;
    if (c.engine) f.vars["OSKEL_VALIDATE_ENGINE_AT_STARTUP"] = c.engine;
    if (c.token) f.vars["OSKEL_VALIDATE_TOKEN_AT_STARTUP"] = c.token;
    EXPECT_EQ(validate_at_startup(f), c.validates) << (c.engine ? c.engine : "-") << " " << (c.token ? c.token : "-");
  }
  fx.vars["OSKEL_VALIDATE_TOKEN_AT_STARTUP"] = "0";
  send(msg::Start{});
  send(msg::Handshake{1, 9});
  send(fx.probe_makers.back()(ProbeResult{true, true}));
  EXPECT_TRUE(fx.validations.empty());
  EXPECT_EQ(actor->state(), EngineState::Ready);
}

TEST_F(ActorTest, FailuresBackOffThenGiveUpWithTheDescribedReason) {
  // Each case fails three launches in a row in one way. The first two failures lead to Restarting
  // and a Respawn, the third to Failed, with the reason built from the kind of failure.
  struct Case {
    const char* name;
    std::function<void(ActorTest&)> fail_once;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"crash", [](ActorTest& a) { a.send(msg::ChildExited{a.actor->generation(), 3}); },
       "engine crashed repeatedly (3 times in 3 min)"},
      {"signal", [](ActorTest& a) { a.send(msg::ChildExited{a.actor->generation(), std::nullopt}); },
       "engine crashed repeatedly (3 times in 3 min)"},
      {"no port", [](ActorTest& a) { a.send(msg::StartupBudgetExpired{a.actor->generation()}); },
       reason::kNoPort},
      {"warm up",
       [](ActorTest& a) {
         a.send(msg::Handshake{a.actor->generation(), 5});
         a.send(msg::StartupBudgetExpired{a.actor->generation()});
       },
       reason::kWarmUp},
      {"token rejected",
       [](ActorTest& a) {
         a.send(msg::Handshake{a.actor->generation(), 5});
         a.send(a.fx.probe_makers.back()(ProbeResult{true, true}));
         a.send(a.fx.validation_makers.back()(std::string(reason::kRejected)));
       },
       reason::kRejected},
      {"spawn not found",
       [](ActorTest& a) {},  // driven by launch errors below
       reason::kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx = FakeEffects{};
    actor = std::make_unique<Actor>(fx, t);
    bool spawn_case = std::string(c.name) == "spawn not found";
    if (spawn_case) {
      for (int i = 0; i < 3; ++i)
        fx.launch_errors.push_back(LaunchError{LaunchError::Kind::Spawn, "No such file or directory (os error 2)", true});
    }
    // The wait is drawn below a cap of 1000 ms, then 2000 ms, so the largest draw gives 999 and
    // 1999.
    fx.random = ~uint64_t{0};  // the largest draw: just under the cap
    send(msg::Start{});
    std::vector<milliseconds> waits;
    for (int i = 0; i < 3; ++i) {
      // For the launch errors this does nothing: Start and each Respawn have already failed inside
      // launch().
      c.fail_once(*this);
      if (i < 2) {
        EXPECT_EQ(actor->state(), EngineState::Restarting);
        auto r = fx.last_timer<msg::Respawn>();
        ASSERT_TRUE(r);
        waits.push_back(r->first);
        send(r->second);
      }
    }
    EXPECT_EQ(waits, (std::vector<milliseconds>{999ms, 1999ms}));
    EXPECT_EQ(actor->state(), EngineState::Failed);
    // Generation 3, because each Respawn is a new launch with its own number.
    EXPECT_EQ(fx.statuses().back(), "failed/3:" + c.reason);
    // ordered_json keeps the order in which the keys are written, so the whole text can be
    // compared.
    EXPECT_EQ(fx.emitted.back().to_json().dump(),
              ordered_json({{"status", "failed"}, {"generation", 3}, {"reason", c.reason}}).dump());
    // Giving up first passes through restarting, still under the failed launch's number.
    EXPECT_EQ(fx.statuses()[fx.statuses().size() - 2], "restarting/3");
    EXPECT_EQ(fx.processes.size(), spawn_case ? 0u : 3u);
    // Failed waits for Restart: nothing is scheduled and stale reports do nothing.
    size_t timers = fx.timers.size();
    send(msg::Respawn{3});
    EXPECT_EQ(fx.timers.size(), timers);
    EXPECT_EQ(actor->state(), EngineState::Failed);
  }
}

TEST_F(ActorTest, DescribeFailureRulesInOrder) {
  struct Case {
    std::string message;
    std::string reason;
  };
  // The message alone picks the reason. Text such as "engine returned 500" or "engine stopped
  // responding" becomes the crash sentence with the count passed in, here 4.
  const Case cases[] = {
      {"engine failed to launch: Permission denied (os error 13)", "engine crashed repeatedly (4 times in 3 min)"},
      {"program not found", reason::kNotFound},
      {"ENOENT somewhere", reason::kNotFound},
      {"engine never reported its port", reason::kNoPort},
      {"engine rejected the session token", reason::kRejected},
      {"cannot reach the engine", "cannot reach the engine"},
      {"the engine MCP broke", "the engine MCP broke"},
      {reason::kWarmUp, reason::kWarmUp},
      {"engine returned 500", "engine crashed repeatedly (4 times in 3 min)"},
      {"engine stopped responding", "engine crashed repeatedly (4 times in 3 min)"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_failure(4, c.message), c.reason) << c.message;
}

TEST_F(ActorTest, FiveFailuresInTheWindowGiveUpEvenWithReadyBetween) {
  fx.random = 0;
  bring_ready();
  // Each return to Ready ends the run of consecutive failures, so the limit of three in a row is
  // not met. The five failures lie 30 s apart, 120 s from first to last, and so fall in one
  // 3-minute window.
  for (int i = 1; i <= 5; ++i) {
    fx.clock += 30s;
    send(msg::ChildExited{actor->generation(), 1});
    if (i < 5) {
      ASSERT_EQ(actor->state(), EngineState::Restarting) << i;
      EXPECT_EQ(fx.last_timer<msg::Respawn>()->first, 0ms);
      send(fx.last_timer<msg::Respawn>()->second);
      bring_ready();
    }
  }
  EXPECT_EQ(actor->state(), EngineState::Failed);
  EXPECT_EQ(*fx.emitted.back().reason, "engine crashed repeatedly (5 times in 3 min)");
}

TEST_F(ActorTest, CrashWindowKeepsAFailureExactly180sOld) {
  bring_ready();
  auto crash_then_ready = [&](std::chrono::seconds later) {
    fx.clock += later;
    send(msg::ChildExited{actor->generation(), 1});
    // Giving up leaves no new Respawn, so the engine is brought back only while the actor still
    // restarts.
    if (actor->state() == EngineState::Restarting) {
      send(fx.last_timer<msg::Respawn>()->second);
      bring_ready();
    }
  };
  crash_then_ready(0s);    // t=0
  crash_then_ready(45s);   // 45
  crash_then_ready(45s);   // 90
  crash_then_ready(45s);   // 135
  EXPECT_EQ(actor->crash_count(), 4u);
  crash_then_ready(45s);   // 180: the first is exactly 180 s old and still counts
  EXPECT_EQ(actor->state(), EngineState::Failed);

  // One second later it would not have counted.
  fx = FakeEffects{};
  actor = std::make_unique<Actor>(fx, t);
  bring_ready();
  crash_then_ready(0s);
  crash_then_ready(45s);
  crash_then_ready(45s);
  crash_then_ready(45s);
  crash_then_ready(46s);
  // Here the fifth failure comes at 181 s: the first has left the window, and 45, 90, 135 and 181
  // make four.
  EXPECT_EQ(actor->state(), EngineState::Ready);
  EXPECT_EQ(actor->crash_count(), 4u);
}

TEST_F(ActorTest, LivenessDegradesRecoversAndFailsAfterThreeMisses) {
  bring_ready();
  // Read once and reused: recovery from Degraded keeps the tick, so these messages stay current
  // all through the test.
  auto tick = actor->liveness_tick();
  uint64_t g = actor->generation();
  auto probe_and_answer = [&](ProbeResult r) {
    send(msg::LivenessProbe{g, tick});
    send(fx.probe_makers.back()(r));
  };
  probe_and_answer({true, false});
  EXPECT_EQ(actor->state(), EngineState::Degraded);
  EXPECT_EQ(fx.statuses().back(), "warming/1");
  EXPECT_FALSE(connection());
  probe_and_answer({true, true});
  EXPECT_EQ(actor->state(), EngineState::Ready);
  EXPECT_EQ(actor->liveness_tick(), tick) << "return from degraded keeps the chain";
  EXPECT_EQ(fs_connection()->fs_token, "token2");

  probe_and_answer({false, false});
  probe_and_answer({false, false});
  probe_and_answer({true, true});  // the count starts again
  // Two misses, a good answer, two more misses: only the third in a row, below, counts as a
  // failure.
  probe_and_answer({false, false});
  probe_and_answer({false, false});
  EXPECT_EQ(actor->state(), EngineState::Ready);
  size_t timers = fx.timers.size();
  probe_and_answer({false, false});
  EXPECT_EQ(actor->state(), EngineState::Restarting);
  EXPECT_EQ(fx.timers.size(), timers + 1) << "only the back-off, no further liveness probe";
  EXPECT_TRUE(std::holds_alternative<msg::Respawn>(fx.timers.back().second));
  EXPECT_FALSE(actor->ready());
}

TEST_F(ActorTest, StaleGenerationsAndTicksAreDropped) {
  bring_ready(4000);
  const uint64_t old_gen = actor->generation();
  const uint64_t old_tick = actor->liveness_tick();
  send(msg::Restart{});
  EXPECT_EQ(actor->generation(), old_gen + 1);
  EXPECT_EQ(fx.processes[0]->kills, 1) << "a restart kills the previous engine";
  EXPECT_FALSE(connection()) << "never the replaced engine's address";
  auto before = fx.emitted.size();
  auto probes = fx.probes.size();
  send(msg::Handshake{old_gen, 1111});
  send(msg::StartupBudgetExpired{old_gen});
  send(msg::StartupProbe{old_gen, 500});
  send(msg::StartupProbeResult{old_gen, 500, true, true});
  send(msg::ValidationResult{old_gen, std::nullopt});
  send(msg::LivenessProbe{old_gen, old_tick});
  send(msg::LivenessProbeResult{old_gen, old_tick, false, false});
  send(msg::Respawn{old_gen});
  send(msg::ChildExited{old_gen, 9});  // superseded: only logged
  EXPECT_EQ(fx.emitted.size(), before);
  EXPECT_EQ(fx.probes.size(), probes);
  EXPECT_EQ(actor->state(), EngineState::Starting);
  // The old handshake named port 1111; taking it would have pointed the new launch at the replaced
  // engine.
  EXPECT_FALSE(actor->base_url());
  EXPECT_EQ(fx.processes.size(), 2u);

  // A new ready state starts a new liveness chain; the old tick is stale.
  bring_ready(4001);
  EXPECT_GT(actor->liveness_tick(), old_tick);
  // The generation is right and only the tick is old, so this shows that the tick is checked by
  // itself.
  send(msg::LivenessProbe{actor->generation(), old_tick});
  EXPECT_EQ(fx.probes.size(), probes + 1) << "only the startup probe of the new launch";
}

TEST_F(ActorTest, LateResultsInRestartingDoNotMakeADeadEngineReady) {
  send(msg::Start{});
  send(msg::Handshake{1, 7});
  // The generation is still 1 while Restarting, so a generation check alone would let this answer
  // through; the state has to be checked as well.
  auto make_probe = fx.probe_makers.back();
  send(msg::ChildExited{1, 1});  // the engine died while its probe was out
  ASSERT_EQ(actor->state(), EngineState::Restarting);
  send(make_probe(ProbeResult{true, true}));
  EXPECT_TRUE(fx.validations.empty());
  EXPECT_EQ(actor->state(), EngineState::Restarting);

  // The same for a validation already on its way, and for a liveness result.
  fx = FakeEffects{};
  actor = std::make_unique<Actor>(fx, t);
  send(msg::Start{});
  send(msg::Handshake{1, 7});
  send(fx.probe_makers.back()(ProbeResult{true, true}));
  auto make_validation = fx.validation_makers.back();
  send(msg::ChildExited{1, 1});
  send(make_validation(std::nullopt));
  EXPECT_EQ(actor->state(), EngineState::Restarting);
  EXPECT_FALSE(fs_connection());

  send(fx.last_timer<msg::Respawn>()->second);
  bring_ready();
  send(msg::LivenessProbe{actor->generation(), actor->liveness_tick()});
  auto make_live = fx.probe_makers.back();
  send(msg::ChildExited{actor->generation(), 1});
  // The crash is counted already; the three missed probes below would otherwise add a second
  // failure for the same engine.
  auto crashes = actor->crash_streak();
  send(make_live(ProbeResult{false, false}));
  send(make_live(ProbeResult{false, false}));
  send(make_live(ProbeResult{false, false}));
  EXPECT_EQ(actor->crash_streak(), crashes) << "the failure is not counted twice";
  EXPECT_EQ(actor->state(), EngineState::Restarting);
}

TEST_F(ActorTest, OneLaunchIsCountedOnce) {
  send(msg::Start{});
  send(msg::Handshake{1, 5});
  send(fx.probe_makers.back()(ProbeResult{true, true}));
  // The failed validation counts as the failure of launch 1; the exit of that same process must
  // add neither a count nor a second Respawn.
  send(fx.validation_makers.back()(std::string(reason::kUnreachable)));
  send(msg::ChildExited{1, 5});  // the same engine's death, reported a moment later
  EXPECT_EQ(actor->crash_count(), 1u);
  EXPECT_EQ(actor->crash_streak(), 1u);
  size_t respawns = 0;
  for (auto& [d, m] : fx.timers) respawns += std::holds_alternative<msg::Respawn>(m);
  EXPECT_EQ(respawns, 1u);
}

TEST_F(ActorTest, StopTerminatesThenKillsAndOnlyTheExitIsFinal) {
  for (bool final : {false, true}) {
    SCOPED_TRACE(final ? "the application's exit" : "a stop");
    fx = FakeEffects{};
    actor = std::make_unique<Actor>(fx, t);
    bring_ready();
    fx.processes[0]->exits_on_term = false;
    auto before = fx.emitted.size();
    EXPECT_TRUE(fx.published());
    EXPECT_TRUE(stop(final));
    // An empty optional does not equal false, so this also fails if term() was never called.
    EXPECT_EQ(fx.processes[0]->published_at_term, false) << "withdrawn before the engine is told to end";
    EXPECT_EQ(fx.processes[0]->terms, 1);
    EXPECT_EQ(fx.processes[0]->kills, 1);
    EXPECT_EQ(actor->state(), EngineState::Idle);
    EXPECT_EQ(fx.emitted.size(), before) << "stopping and idle emit nothing";
    EXPECT_FALSE(actor->engine_token());
    EXPECT_FALSE(actor->fs_token());
    // The last status stays ready, because stopping emitted nothing to replace it.
    EXPECT_EQ(status()->status, "ready");

    // The stopped process's exit and a stale Respawn never launch.
    send(msg::ChildExited{actor->generation(), std::nullopt});
    // The generation is the current one, so the number alone would not keep this from launching;
    // the stopped state does.
    send(msg::Respawn{actor->generation()});
    EXPECT_EQ(fx.processes.size(), 1u);
    // A start afterwards launches again, unless the application is exiting.
    send(msg::Start{});
    EXPECT_EQ(fx.processes.size(), final ? 1u : 2u);
    send(msg::Restart{});
    // After a plain stop, the Start made the second process and the Restart replaces it with a
    // third; after a final stop both are ignored.
    EXPECT_EQ(fx.processes.size(), final ? 1u : 3u);
    EXPECT_EQ(actor->closed(), final);
  }

  // Stop without any engine still replies.
  fx = FakeEffects{};
  actor = std::make_unique<Actor>(fx, t);
  EXPECT_TRUE(stop());
  EXPECT_TRUE(fx.emitted.empty());
}

TEST_F(ActorTest, LaunchFailuresThatAreNotCounted) {
  fx.launch_errors.push_back(LaunchError{LaunchError::Kind::NotBundled, "/res/engine"});
  send(msg::Start{});
  // A missing engine goes straight from starting to failed, with no restarting between; so does an
  // unresolved resource folder below.
  EXPECT_EQ(fx.statuses(), (std::vector<std::string>{"starting/1", "failed/1:engine sidecar not bundled"}));
  // No error is queued, so generation 2 launches; that is why the next one fails as 3.
  send(msg::Restart{});
  fx.launch_errors.push_back(LaunchError{LaunchError::Kind::ResourceDir, "no such folder"});
  send(msg::Restart{});
  EXPECT_EQ(fx.statuses().back(), "failed/3:cannot resolve resource dir: no such folder");
  fx.launch_errors.push_back(LaunchError{LaunchError::Kind::Spawn, "Permission denied (os error 13)", false});
  send(msg::Restart{});
  // A spawn error is counted and retried like a crash.
  EXPECT_EQ(fx.statuses().back(), "restarting/4");
  EXPECT_EQ(actor->crash_streak(), 1u);
}

TEST_F(ActorTest, AttachModeStripsSlashesVerifiesAndReconnects) {
  fx.vars = {{"OSKEL_ENGINE_URL", "http://127.0.0.1:9000///"}, {"OSKEL_ENGINE_TOKEN", "et"}, {"OSKEL_FS_TOKEN", ""}};
  send(msg::Start{});
  // A URL and a token that are both set and not empty select attach mode: an engine already
  // running is used, so there is no process and no startup budget.
  ASSERT_EQ(fx.attaches.size(), 1u);
  EXPECT_EQ(fx.attaches[0], std::make_tuple(uint64_t{1}, std::string("http://127.0.0.1:9000"), std::string("et")));
  EXPECT_TRUE(fx.processes.empty());
  EXPECT_FALSE(fx.last_timer<msg::StartupBudgetExpired>());
  send(msg::ExternalAttachResult{1, std::nullopt});
  EXPECT_EQ(actor->state(), EngineState::Ready);
  EXPECT_EQ(fs_connection()->fs_token, "") << "empty, not absent";
  send(msg::Restart{});
  EXPECT_EQ(actor->generation(), 1u) << "restart is ignored when attached";
  size_t timers = 0;
  for (int i = 0; i < 3; ++i) {
    // Taken anew in each round, so after the loop it holds the count from just before the third
    // miss.
    timers = fx.timers.size();
    send(msg::LivenessProbe{1, actor->liveness_tick()});
    send(fx.probe_makers.back()(ProbeResult{false, false}));
  }
  // With no process of its own to relaunch, the actor goes to Reconnecting where launch mode would
  // go to Restarting.
  EXPECT_EQ(actor->state(), EngineState::Reconnecting);
  EXPECT_EQ(fx.timers.size(), timers) << "no further probe once reconnecting";
  EXPECT_EQ(fx.statuses().back(), "failed/1") << "reconnecting is sent as failed without a reason";

  // An attach error fails at once, never counted; an empty variable means launch mode.
  fx = FakeEffects{};
  actor = std::make_unique<Actor>(fx, t);
  fx.vars = {{"OSKEL_ENGINE_URL", "http://x"}, {"OSKEL_ENGINE_TOKEN", "t"}};
  send(msg::Start{});
  send(msg::ExternalAttachResult{1, std::string(reason::kRejected)});
  EXPECT_EQ(fx.statuses().back(), "failed/1:engine rejected the session token");
  fx = FakeEffects{};
  actor = std::make_unique<Actor>(fx, t);
  fx.vars = {{"OSKEL_ENGINE_URL", "http://x"}, {"OSKEL_ENGINE_TOKEN", ""}};
  send(msg::Start{});
  EXPECT_TRUE(fx.attaches.empty());
  EXPECT_EQ(fx.processes.size(), 1u);
}

TEST_F(ActorTest, ASecondStartIsIgnoredAndAGiveUpLeavesTheProcessRunning) {
  send(msg::Start{});
  send(msg::Start{});
  EXPECT_EQ(fx.processes.size(), 1u);
  EXPECT_EQ(actor->generation(), 1u);
  // Three rejected tokens: the third engine still runs after giving up.
  for (int i = 0; i < 3; ++i) {
    send(msg::Handshake{actor->generation(), 5});
    send(fx.probe_makers.back()(ProbeResult{true, true}));
    send(fx.validation_makers.back()(std::string(reason::kRejected)));
    // The third rejection gives up and leaves no Respawn to play.
    if (i < 2) send(fx.last_timer<msg::Respawn>()->second);
  }
  EXPECT_EQ(actor->state(), EngineState::Failed);
  EXPECT_TRUE(actor->has_child());
  EXPECT_EQ(fx.processes.back()->kills, 0);
  // Its later exit gives up again at once.
  send(msg::ChildExited{actor->generation(), 0});
  auto s = fx.statuses();
  // The exit is the fourth counted failure, after the three rejections, so the limit is already
  // passed and restarting is followed at once by failed.
  EXPECT_EQ(s[s.size() - 2], "restarting/3");
  EXPECT_EQ(s.back(), "failed/3:engine crashed repeatedly (4 times in 3 min)");
  // Restart is the way out.
  send(msg::Restart{});
  EXPECT_EQ(fx.statuses().back(), "starting/4");
  // The count is cleared, so the new engine does not inherit the four failures before it.
  EXPECT_EQ(actor->crash_count(), 0u);
}

}  // namespace
}  // namespace oskel::supervisor
