// The supervisor against real stand-in engine processes, with faults.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "supervisor/actor.hpp"

namespace oskel::testing {
namespace {

// Statuses are written as state/generation, with ":reason" added on failure. A launch whose
// process gets going announces "starting" twice, so launch_sequence(1) is {"starting/1",
// "starting/1"}.
std::vector<std::string> launch_sequence(int generation) {
  auto g = std::to_string(generation);
  return {"starting/" + g, "starting/" + g};
}

TEST(SupervisorEngine, LaunchesToReadyAndAKilledEngineComesBackAtTheNextGeneration) {
  EngineFixture f;
  f.start();
  ASSERT_TRUE(f.wait_status("ready/1")) << ::testing::PrintToString(f.statuses());
  auto s = f.statuses();
  EXPECT_EQ(std::vector<std::string>(s.begin(), s.begin() + 2), launch_sequence(1));

  json conn = f.app().value("engine_connection");
  ASSERT_TRUE(conn.is_object());
  std::string url = conn["baseUrl"];
  std::string token = conn["token"];
  EXPECT_EQ(conn["state"], "ready");
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Position 1 is directly after the opening brace, so baseUrl has to be the first key. This needs
  // the raw body, since a parsed object would not prove the order.
  EXPECT_EQ(f.app().call("engine_connection").body.find("\"baseUrl\""), 1u) << "declared key order";
  EXPECT_EQ(f.app().call("engine_state").body, R"({"status":"ready","generation":1})");

  ASSERT_EQ(f.pids().size(), 1u);
  ::kill(f.pids()[0], SIGKILL);
  ASSERT_TRUE(f.wait_status("ready/2")) << ::testing::PrintToString(f.statuses());
  s = f.statuses();
  // If "restarting/1" was never announced, find returns the end and the slice is empty, so the
  // comparison below fails rather than reading out of range.
  std::vector<std::string> after(std::find(s.begin(), s.end(), "restarting/1"), s.end());
  EXPECT_EQ(after, (std::vector<std::string>{"restarting/1", "starting/2", "starting/2", "ready/2"}));
  json conn2 = f.app().value("engine_connection");
  // A relaunch changes both address and token, so values fetched at generation 1 cannot be reused
  // at generation 2.
  EXPECT_NE(conn2["baseUrl"], url);
  EXPECT_NE(conn2["token"], token);
  EXPECT_EQ(f.launches(), 2);

  f.stop();
  EXPECT_TRUE(f.no_engine_left());
  EXPECT_EQ(f.app().call("engine_state").body, R"({"status":"ready","generation":2})")
      << "the stop sequence emits nothing";
  // After a stop the last state is still reported, but the connection is gone; the two commands
  // have to be checked separately.
  EXPECT_EQ(f.app().call("engine_connection").body, "null");
}

// One row of the fault table: the environment that provokes the fault, and the complete result
// expected from it.
struct FaultCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> sequence;  // every engine:status, in order
  int launches;
  // The engine exits right after answering the probe that makes it ready:
  // which of the two the supervisor hears first is a race, so "ready" may be missing.
  bool ready_races_the_exit = false;
};

/// `n` launches that each announce themselves twice, pass through `each`
/// (e.g. "warming", "ready") and end in restarting; then `last`.
std::vector<std::string> failing_launches(int n, std::vector<std::string> each, std::vector<std::string> last) {
  // For example, failing_launches(2, {"warming"}, {"failed/2:x"}) gives starting/1 twice,
  // warming/1, restarting/1, starting/2 twice, warming/2, restarting/2 and failed/2:x. Entries in
  // `last` are copied as they are, so they have to carry their own generation.
  std::vector<std::string> out;
  for (int g = 1; g <= n; ++g) {
    const auto gen = "/" + std::to_string(g);
    out.insert(out.end(), {"starting" + gen, "starting" + gen});
    for (const auto& state : each) out.push_back(state + gen);
    out.push_back("restarting" + gen);
  }
  out.insert(out.end(), last.begin(), last.end());
  return out;
}

class SupervisorFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SupervisorFaults, EndsAsSpecifiedAndLeavesNoEngine) {
  const FaultCase& c = GetParam();
  // Declared before the fixture, so the variables are in place when the engine is launched and are
  // still there while the fixture is torn down.
  ScopedEnv env;
  for (auto& [k, v] : c.env) env.set(k, v);
  EngineFixture f;
  f.start();
  // Five Python starts in a row take a while on a loaded machine.
  ASSERT_TRUE(f.wait_status(c.sequence.back(), 90s)) << ::testing::PrintToString(f.statuses());
  auto seen = f.statuses();
  auto expected = c.sequence;
  // The ready entries are dropped from both lists, so the comparison holds whichever side wins the
  // race; the order and number of all other statuses are still checked exactly.
  if (c.ready_races_the_exit) {
    auto is_ready = [](const std::string& s) { return s.starts_with("ready/"); };
    std::erase_if(seen, is_ready);
    std::erase_if(expected, is_ready);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(f.launches(), c.launches);
  f.stop();
  EXPECT_TRUE(f.no_engine_left());
}

// The generation in a failure is that of the last launch made. The restarting/3 before it does not
// lead to a generation 4.
const std::string kCrashed3 = "failed/3:engine crashed repeatedly (3 times in 3 min)";
// Shared by four rows: silence, a malformed line, a port out of range and a port sent as a string
// all count as no port reported.
const std::string kNoPort = "failed/3:engine never reported its port";

// Launches that do not become ready end after three, and those that do after five. In
// OSKEL_TEST_LAUNCH_STEPS each "|" closes the settings of one launch, so in
// crash_crash_then_behave launches 1 and 2 exit and the empty third step lets launch 3 reach
// ready/3. The last argument turns each row's name into the test's name, so names have to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, SupervisorFaults,
    ::testing::Values(
        FaultCase{"exit_before_handshake", {{"OSKEL_STANDIN_EXIT_AT_START", "3"}}, failing_launches(3, {}, {kCrashed3}),
                  3},
        FaultCase{"never_handshake", {{"OSKEL_STANDIN_HANDSHAKE", "none"}}, failing_launches(3, {}, {kNoPort}), 3},
        FaultCase{"malformed_handshake", {{"OSKEL_STANDIN_HANDSHAKE", "malformed"}}, failing_launches(3, {}, {kNoPort}),
                  3},
        FaultCase{"port_out_of_range", {{"OSKEL_STANDIN_HANDSHAKE", "bad-port"}}, failing_launches(3, {}, {kNoPort}),
                  3},
        FaultCase{"string_port", {{"OSKEL_STANDIN_HANDSHAKE", "string-port"}}, failing_launches(3, {}, {kNoPort}), 3},
        FaultCase{"warm_forever",
                  {{"OSKEL_STANDIN_WARMING_SECONDS", "1000"}},
                  failing_launches(3, {"warming"},
                                   {"failed/3:engine kept failing to warm up \xE2\x80\x94 check the engine log"}),
                  3},
        FaultCase{"token_rejected",
                  {{"OSKEL_STANDIN_CAPABILITIES_STATUS", "401"}},
                  failing_launches(3, {}, {"failed/3:engine rejected the session token"}),
                  3},
        // Exits (status 5) right after answering its first request: each launch
        // becomes ready, so only the crash window (5 in 3 min) ends it.
        FaultCase{"exit_after_handshake",
                  {{"OSKEL_STANDIN_CRASH_AFTER_REQUESTS", "1"},
                   {"OSKEL_STANDIN_CRASH_STATUS", "5"},
                   {"OSKEL_VALIDATE_TOKEN_AT_STARTUP", "0"}},
                  failing_launches(5, {"ready"}, {"failed/5:engine crashed repeatedly (5 times in 3 min)"}),
                  5,
                  true},
        FaultCase{"warm_then_ready",
                  {{"OSKEL_STANDIN_WARMING_SECONDS", "0.4"}},
                  {"starting/1", "starting/1", "warming/1", "ready/1"},
                  1},
        FaultCase{"crash_crash_then_behave",
                  {{"OSKEL_TEST_LAUNCH_STEPS", "OSKEL_STANDIN_EXIT_AT_START=3|OSKEL_STANDIN_EXIT_AT_START=4|"}},
                  failing_launches(2, {}, {"starting/3", "starting/3", "ready/3"}),
                  3},
        FaultCase{"invalid_and_chatty_output", {{"OSKEL_TEST_NOISE", "1"}}, {"starting/1", "starting/1", "ready/1"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SupervisorEngine, AHungEngineIsRelaunchedAfterThreeMissedProbes) {
  // The first engine stops answering shortly after it is ready; the second behaves.
  ScopedEnv env{{"OSKEL_TEST_LAUNCH_STEPS", "OSKEL_STANDIN_HEALTH_FAIL_AFTER=0.5 OSKEL_STANDIN_HEALTH=hang|"}};
  EngineFixture f;
  auto t = fast_timings();
  // A hung engine accepts the probe and gives no answer, so each miss costs the full timeout. At
  // 300 ms, three misses take about 0.9 s, far below the 30 s allowed for ready/2.
  t.probe_timeout = 300ms;
  f.start(t);
  ASSERT_TRUE(f.wait_status("ready/2", 30s)) << ::testing::PrintToString(f.statuses());
  auto s = f.statuses();
  // The process has not exited here, so the missed probes alone have to bring about restarting/1.
  EXPECT_EQ(s, (std::vector<std::string>{"starting/1", "starting/1", "ready/1", "restarting/1", "starting/2",
                                         "starting/2", "ready/2"}));
  EXPECT_EQ(f.launches(), 2);
  f.stop();
  EXPECT_TRUE(f.no_engine_left()) << "the hung engine was killed by the relaunch";
}

TEST(SupervisorEngine, StopKillsAnEngineThatIgnoresTerminate) {
  ScopedEnv env{{"OSKEL_TEST_IGNORE_TERM", "1"}};
  EngineFixture f;
  auto t = fast_timings();
  // Long enough to measure: the lower bound below shows that the stop waited for the terminate
  // signal to work before it killed the engine.
  t.stop_term_wait = 700ms;
  f.start(t);
  ASSERT_TRUE(f.wait_status("ready/1"));
  auto start = std::chrono::steady_clock::now();
  f.stop();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 700ms) << "terminate was ignored, so the stop waited its bound";
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(f.no_engine_left());
  // Nothing launches after the exit-time stop.
  f.app().call("engine_restart");
  // Neither the restart command nor a direct start may launch anything once the supervisor has
  // stopped. The pause below gives a wrong launch time to show up in the count, which has to stay
  // at 1.
  f.supervisor()->start();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(f.launches(), 1);
}

TEST(SupervisorEngine, RestartFromFailedLaunchesAFreshGeneration) {
  // Three steps that exit at once use up the crash allowance; the empty fourth step leaves the
  // restarted engine to behave.
  ScopedEnv env{{"OSKEL_TEST_LAUNCH_STEPS",
                 "OSKEL_STANDIN_EXIT_AT_START=1|OSKEL_STANDIN_EXIT_AT_START=1|OSKEL_STANDIN_EXIT_AT_START=1|"}};
  EngineFixture f;
  f.start();
  // Three interpreter start-ups with their back-off: a loaded machine needs more than the default wait.
  ASSERT_TRUE(f.wait_status(kCrashed3, 90s)) << ::testing::PrintToString(f.statuses());
  EXPECT_EQ(f.app().call("engine_restart").body, "null");
  // The generation goes on from the failed one instead of starting again at 1, so statuses from
  // before and after the restart cannot be confused.
  ASSERT_TRUE(f.wait_status("ready/4", 90s)) << ::testing::PrintToString(f.statuses());
  EXPECT_EQ(f.launches(), 4);
}

TEST(SupervisorEngine, MissingEngineFailsAtOnceWithoutRetrying) {
  EngineFixture f;
  // Removed before the start, so the supervisor finds no engine to launch. It announces "starting"
  // once instead of twice and gives up without a "restarting".
  std::filesystem::remove_all(f.resource_dir() / "engine");
  f.start();
  ASSERT_TRUE(f.wait_status("failed/1:engine sidecar not bundled", 5s)) << ::testing::PrintToString(f.statuses());
  EXPECT_EQ(f.statuses(), (std::vector<std::string>{"starting/1", "failed/1:engine sidecar not bundled"}));
}

TEST(SupervisorEngine, LaunchesWithItsEnvironmentAndFreshTokens) {
  // Both variables are cleared so that the values found in the engine's environment are the
  // supervisor's own and not inherited from whoever runs the tests.
  ScopedEnv no_catalogs{"OSKEL_ENABLE_NETWORK_CATALOGS", std::nullopt};
  ScopedEnv no_pythonpath{"PYTHONPATH", std::nullopt};
  EngineFixture f;
  f.start();
  ASSERT_TRUE(f.wait_status("ready/1")) << ::testing::PrintToString(f.statuses());
  // The wait is a coroutine, so it runs on the application's executor while this thread blocks on
  // the future.
  auto fsconn = asio::co_spawn(f.app().app().executor(), f.supervisor()->wait_for_fs_connection(1s), asio::use_future)
                    .get();
  ASSERT_TRUE(fsconn && fsconn->fs_token);
  auto first = f.launch_env(1);
  const auto res = f.resource_dir().native();
  const std::map<std::string, std::string> expected{
      {"PYTHONPATH", res + "/engine/pylib"},
      {"PYTHONDONTWRITEBYTECODE", "1"},
      {"OSKEL_ENGINE_HOST", "127.0.0.1"},
      {"OSKEL_ENGINE_PORT", "0"},
      {"OSKEL_ENGINE_TOKEN", fsconn->token},
      {"OSKEL_FS_TOKEN", *fsconn->fs_token},
      {"OSKEL_ENABLE_NETWORK_CATALOGS", "1"},
      {"OSKEL_EMBEDDING_ONNX_PATH", res + "/models/embedding/multilingual-e5-large-int8.onnx"},
      {"OSKEL_DOCLAYOUT_ONNX_PATH", res + "/models/layout/pp_doclayout_l.onnx"},
  };
  // Indexing yields an empty string for a variable the engine did not get, so a missing one fails
  // here under its name.
  for (const auto& [name, value] : expected) EXPECT_EQ(first[name], value) << name;
  for (const auto& token : {fsconn->token, *fsconn->fs_token}) {
    EXPECT_GE(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  }
  // The two tokens have to differ, so that holding one does not give the other.
  EXPECT_NE(fsconn->token, *fsconn->fs_token);

  // A relaunch gets tokens of its own; a catalogue switch set by the user is passed on.
  ScopedEnv catalogs{"OSKEL_ENABLE_NETWORK_CATALOGS", "0"};
  ::kill(f.pids().at(0), SIGKILL);
  ASSERT_TRUE(f.wait_status("ready/2")) << ::testing::PrintToString(f.statuses());
  auto second = f.launch_env(2);
  EXPECT_NE(second["OSKEL_ENGINE_TOKEN"], first["OSKEL_ENGINE_TOKEN"]);
  EXPECT_NE(second["OSKEL_FS_TOKEN"], first["OSKEL_FS_TOKEN"]);
  // The variable was set after the first launch, so seeing "0" here shows that the environment is
  // read anew for each launch.
  EXPECT_EQ(second["OSKEL_ENABLE_NETWORK_CATALOGS"], "0");
  f.stop();
  EXPECT_TRUE(f.no_engine_left());
}

TEST(SupervisorEngine, WithoutItsInterpreterTheExecutableFormIsLaunched) {
  ScopedEnv env{"PYTHONPATH", std::nullopt};
  EngineFixture f;
  auto engine = f.resource_dir() / "engine";
  std::filesystem::remove(engine / "python" / "bin" / "python3.11");
  // The script writes the files the fixture reads for launches, pids and environment. It then uses
  // exec, so the pid it noted is still the engine's own. The stream is a temporary and closes at
  // the end of the statement, before anything tries to run the file.
  std::ofstream(engine / "oskel-engine") << "#!/bin/sh\n"
                                         << "dir=$(dirname \"$0\")/..\n"
                                         << "echo 1 > \"$dir/launches\"\n"
                                         << "echo \"$$\" >> \"$dir/pids\"\n"
                                         << "env > \"$dir/env.1\"\n"
                                         << "exec " << OSKEL_SOURCE_DIR << "/engine/oskel-engine\n";
  // A file made by ofstream has no execute permission, so it has to be added before the supervisor
  // can start it.
  std::filesystem::permissions(engine / "oskel-engine", std::filesystem::perms::owner_all);
  // This form finds python3 on the search path, which may be a slow version-manager shim.
  auto t = fast_timings();
  t.startup_budget = 20s;
  f.start(t);
  ASSERT_TRUE(f.wait_status("ready/1", 30s)) << ::testing::PrintToString(f.statuses());
  auto launched = f.launch_env(1);
  // PYTHONPATH was cleared at the top of the test, so finding it here could not be put down to
  // inheritance.
  EXPECT_EQ(launched.count("PYTHONPATH"), 0u) << "only the interpreter form sets it";
  EXPECT_EQ(launched["OSKEL_ENGINE_HOST"], "127.0.0.1");
  EXPECT_FALSE(launched["OSKEL_ENGINE_TOKEN"].empty());
  f.stop();
  EXPECT_TRUE(f.no_engine_left());
}

TEST(SupervisorEngine, AnInterpreterThatCannotBeFoundIsReportedAsSuch) {
  EngineFixture f;
  auto python = f.resource_dir() / "engine" / "python" / "bin" / "python3.11";
  std::filesystem::remove(python);
  // A dangling link, not a missing file: the entry is still in the folder but cannot be run. With
  // the entry gone altogether, the executable form is chosen, as in the test above.
  std::filesystem::create_symlink("/nonexistent/python3.11", python);
  f.start();
  ASSERT_TRUE(f.wait([&] { return f.last_status().starts_with("failed/"); }, 20s))
      << ::testing::PrintToString(f.statuses());
  // Each failed spawn counts, so three end it with the not-found text.
  EXPECT_EQ(f.statuses(), (std::vector<std::string>{
                              "starting/1", "restarting/1", "starting/2", "restarting/2", "starting/3", "restarting/3",
                              std::string("failed/3:") + supervisor::reason::kNotFound}));
  // The count covers engines that really ran. Three attempts were made, but no process came up,
  // which is also why each generation has a single "starting".
  EXPECT_EQ(f.launches(), 0);
}

TEST(SupervisorEngine, AttachesToARunningEngineAndVerifiesItsToken) {
  // A first supervisor launches an engine; a second attaches to it.
  EngineFixture owner;
  owner.start();
  ASSERT_TRUE(owner.wait_status("ready/1"));
  json conn = owner.app().value("engine_connection");
  auto fs = owner.supervisor();
  auto fsconn = asio::co_spawn(owner.app().app().executor(), fs->wait_for_fs_connection(1s), asio::use_future).get();
  ASSERT_TRUE(fsconn);
  {
    // The two extra slashes have to be trimmed when attaching, since the address reported below is
    // compared with the owner's plain one.
    ScopedEnv env{{"OSKEL_ENGINE_URL", conn["baseUrl"].get<std::string>() + "//"},
                  {"OSKEL_ENGINE_TOKEN", conn["token"]}};
    EngineFixture attached;
    attached.start();
    ASSERT_TRUE(attached.wait_status("ready/1")) << ::testing::PrintToString(attached.statuses());
    EXPECT_EQ(attached.app().value("engine_connection")["baseUrl"], conn["baseUrl"]);
    EXPECT_EQ(attached.launches(), 0);
    // Stopping an attached supervisor must leave the engine running, because the next block and
    // the final check still use it.
    attached.stop();
  }
  {
    ScopedEnv env{{"OSKEL_ENGINE_URL", conn["baseUrl"]}, {"OSKEL_ENGINE_TOKEN", "wrong"}};
    EngineFixture attached;
    attached.start();
    // A wrong token fails at generation 1, with no three attempts as in the token_rejected row:
    // there is no process of its own to launch again.
    ASSERT_TRUE(attached.wait_status("failed/1:engine rejected the session token"))
        << ::testing::PrintToString(attached.statuses());
  }
  // The attached supervisors never stopped the owner's engine.
  EXPECT_EQ(owner.app().call("engine_state").body, R"({"status":"ready","generation":1})");
}

}  // namespace
}  // namespace oskel::testing
