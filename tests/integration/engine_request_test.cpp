// The authorised request path against a real stand-in engine.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "engine_fs/engine_request.hpp"
#include "lib/text.hpp"

namespace oskel::testing {
namespace {

using engine::EngineResult;

class EngineRequest : public ::testing::Test {
 protected:
  /// One call through the request path, as a command would make it.
  EngineResult request(EngineFixture& f, std::string path, json body, uint64_t limit_ms = 5000) {
    // `limit_ms` bounds the request, but `get()` below has no limit of its own. It also rethrows
    // an exception that left the coroutine.
    auto pending = engine::engine_request(f.app().app(), std::move(path), std::move(body), limit_ms);
    return asio::co_spawn(f.app().app().executor(), std::move(pending), asio::use_future).get();
  }
  /// The stand-in's request log, one JSON object per request.
  static std::vector<json> request_log(const std::filesystem::path& file) {
    // A log that does not exist gives an empty list, which callers notice when their search ends
    // at `end()`.
    std::vector<json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
};

TEST_F(EngineRequest, PostsTheBodyWithBothTokensAndSortedKeys) {
  TempDir project;
  TempDir logs;
  // Declared before the fixture, so the engine process inherits the values and they are withdrawn
  // only after the fixture is gone.
  ScopedEnv env{{"OSKEL_ENGINE_REQUEST_LOG", (logs / "requests.jsonl").string()},
                // Proxy variables must never divert a loopback request.
                {"http_proxy", "http://127.0.0.1:9"},
                {"HTTP_PROXY", "http://127.0.0.1:9"},
                {"all_proxy", "http://127.0.0.1:9"},
                {"no_proxy", ""}};
  EngineFixture f;
  f.start();
  ASSERT_TRUE(f.wait_status("ready/1"));
  // Canonical, because the engine's answer is compared with this string character by character.
  auto root = std::filesystem::canonical(project.path()).string();
  auto authorized = asio::co_spawn(f.app().app().executor(), engine::authorize_root(f.app().app(), root),
                                   asio::use_future)
                        .get();
  ASSERT_TRUE(authorized.ok()) << authorized.error();
  EXPECT_EQ(authorized.value()["root"], root);

  auto written = request(f, "/v1/fs/write", {{"root", root}, {"rel_path", "main.tex"}, {"content", "\\section{A}"}});
  ASSERT_TRUE(written.ok()) << written.error();
  auto read = request(f, "/v1/fs/read", {{"root", root}, {"rel_path", "main.tex"}});
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value()["content"], "\\section{A}");

  // The bearer token comes from the `engine_connection` command, the filesystem token from the
  // supervisor; both are needed to check the two headers below.
  json conn = f.app().value("engine_connection");
  auto fsconn = asio::co_spawn(f.app().app().executor(), f.supervisor()->wait_for_fs_connection(1s),
                               asio::use_future)
                    .get();
  auto log = request_log(logs / "requests.jsonl");
  auto it = std::find_if(log.begin(), log.end(), [](const json& e) { return e["path"] == "/v1/fs/write"; });
  ASSERT_NE(it, log.end());
  EXPECT_EQ((*it)["method"], "POST");
  // Compared as text, so key order and spacing count: the keys were given as root, rel_path,
  // content and must leave as content, rel_path, root. The root is pasted in unescaped, which
  // holds while the temporary path has no character that JSON escapes.
  EXPECT_EQ((*it)["body"], R"({"content":"\\section{A}","rel_path":"main.tex","root":")" + root + "\"}");
  json headers;
  for (auto& [k, v] : (*it)["headers"].items()) {
    // HTTP header names are case-insensitive, so they are lowered before being looked up by name.
    std::string lower = k;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    headers[lower] = v;
  }
  // The log names each token by a fingerprint only, never the token itself.
  const auto fingerprint = [](const std::string& token) { return "redacted:sha256:" + oskel::hex_encode(oskel::sha256(token)).substr(0, 12); };
  // Twelve of the digest's 64 hex digits are compared, enough to tell which of the two tokens went
  // into which header.
  EXPECT_EQ(headers["authorization"], "Bearer " + fingerprint(conn["token"].get<std::string>()));
  EXPECT_EQ(headers["x-kivo-fs-token"], fingerprint(*fsconn->fs_token));
  EXPECT_EQ(headers["content-type"], "application/json");
  // The supervisor's own start-up check carries the bearer token too.
  auto caps = std::find_if(log.begin(), log.end(), [](const json& e) { return e["path"] == "/v1/capabilities"; });
  ASSERT_NE(caps, log.end());
}

TEST_F(EngineRequest, EngineRepliesBecomeTheExactTexts) {
  ScopedEnv env{{"OSKEL_STANDIN_ROUTE_ERROR",
                 "/v1/fs/tree=404:no such project;"
                 "/v1/fs/read=422:body:{\"detail\":[{\"loc\":\"x\"}]};"
                 "/v1/fs/write=409:;"
                 "/v1/fs/search=204:body:;"
                 "/v1/fs/materialize=200:body:not json;"
                 "/v1/fs/authorize=200:body:\"bare\";"
                 "/v1/fs/authorize-store=500"},
                {"OSKEL_STANDIN_ROUTE_DELAY", "/v1/translations/pdf=3"}};
  EngineFixture f;
  f.start();
  ASSERT_TRUE(f.wait_status("ready/1"));
  struct Case {
    const char* path;
    bool ok;
    std::string text;  // error text, or the value's JSON
  };
  // A message from the engine is passed on as it is, even when empty (409). A 422 whose `detail`
  // is a list and a 500 without text fall back to the status number. A success must carry JSON:
  // the empty 204 and "not json" count as malformed, while a bare string is a valid value.
  const Case cases[] = {
      {"/v1/fs/tree", false, "no such project"},
      {"/v1/fs/read", false, "engine returned 422"},
      {"/v1/fs/write", false, ""},
      {"/v1/fs/search", false, "engine returned a malformed response"},
      {"/v1/fs/materialize", false, "engine returned a malformed response"},
      {"/v1/fs/authorize", true, "\"bare\""},
      {"/v1/fs/authorize-store", false, "engine returned 500"},
  };
  for (const auto& c : cases) {
    auto r = request(f, c.path, {{"root", "/nowhere"}});
    // Success or failure is settled first, because the text below is read from a different place
    // in each case.
    ASSERT_EQ(r.ok(), c.ok) << c.path << " " << (r.ok() ? r.value().dump() : r.error());
    EXPECT_EQ(r.ok() ? r.value().dump() : r.error(), c.text) << c.path;
  }
  auto start = std::chrono::steady_clock::now();
  // A limit of 300 ms against a route that answers after 3 s. The 2 s bound below would fail if
  // the call waited for the answer.
  auto slow = request(f, "/v1/translations/pdf", json::object(), 300);
  EXPECT_EQ(slow.ok() ? "ok" : slow.error(), "engine request timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(EngineRequest, AnEngineThatDiesMidRequestIsUnreachable) {
  // The engine was ready and goes away during the call, so this is a broken connection and not
  // "engine is not running".
  ScopedEnv env{{"OSKEL_STANDIN_CRASH_ON", "/v1/fs/tree"}};
  EngineFixture f;
  f.start();
  ASSERT_TRUE(f.wait_status("ready/1"));
  auto r = request(f, "/v1/fs/tree", {{"root", "/x"}});
  EXPECT_EQ(r.ok() ? "ok" : r.error(), "cannot reach the engine");
}

TEST_F(EngineRequest, NoReadyEngineMeansNotRunningAfterTheBoundedWait) {
  ScopedEnv env{{"OSKEL_STANDIN_EXIT_AT_START", "2"}};
  EngineFixture f;
  auto t = fast_timings();  // waits 400 ms instead of 20 s
  f.start(t);
  auto start = std::chrono::steady_clock::now();
  auto r = request(f, "/v1/fs/tree", {{"root", "/x"}});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.ok() ? "ok" : r.error(), "engine is not running");
  // The call has to use up the whole wait, as an engine that is not ready yet might still become
  // so.
  EXPECT_GE(took, t.connection_wait);
}

TEST_F(EngineRequest, ACallMadeWhileStartingGetsTheAnswerOnceReady) {
  // Half a second of warming already outlasts the 400 ms that `fast_timings()` allows for a
  // connection, hence the longer wait set below.
  ScopedEnv env{{"OSKEL_STANDIN_WARMING_SECONDS", "0.5"}};
  TempDir project;
  EngineFixture f;
  auto t = fast_timings();
  // Ends as soon as the engine is ready; long enough for a start on a loaded machine.
  t.connection_wait = 30s;
  f.start(t);
  auto root = std::filesystem::canonical(project.path()).string();
  // Sent without `wait_status`, so the request itself has to wait for the engine.
  auto r = request(f, "/v1/fs/authorize", {{"root", root}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["root"], root);
}

TEST_F(EngineRequest, AttachedEngineWithoutFsTokenFailsAtOnce) {
  EngineFixture owner;
  owner.start();
  ASSERT_TRUE(owner.wait_status("ready/1"));
  json conn = owner.app().value("engine_connection");
  // Set only after `owner` has started, so just the second fixture sees them and attaches to the
  // running engine instead of launching one.
  ScopedEnv env{{"OSKEL_ENGINE_URL", conn["baseUrl"]}, {"OSKEL_ENGINE_TOKEN", conn["token"]}};
  // A value inherited from the calling shell would give the attached app the very access this test
  // needs to be absent.
  unsetenv("OSKEL_FS_TOKEN");
  // Declared after `owner` and so destroyed before it: the engine outlives the app attached to it.
  EngineFixture attached;
  attached.start();
  ASSERT_TRUE(attached.wait_status("ready/1"));
  auto start = std::chrono::steady_clock::now();
  auto r = request(attached, "/v1/fs/tree", {{"root", "/x"}});
  EXPECT_EQ(r.ok() ? "ok" : r.error(), "engine filesystem access is not configured");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(EngineRequest, SlowRequestsNeverHoldUpTheOthers) {
  TempDir project;
  ScopedEnv env{{"OSKEL_STANDIN_ROUTE_DELAY", "/v1/translations/pdf=4"}};
  EngineFixture f;
  f.start();
  ASSERT_TRUE(f.wait_status("ready/1"));
  App& app = f.app().app();
  // More slow requests (translations, searches) than any pool of threads.
  std::vector<std::future<EngineResult>> slow;
  for (int i = 0; i < 24; ++i)
    slow.push_back(asio::co_spawn(app.executor(), engine::engine_request(app, "/v1/translations/pdf", json::object(), 30'000),
                                  asio::use_future));
  auto root = std::filesystem::canonical(project.path()).string();
  // It shares the executor and the client with 24 requests that are each held for 4 s.
  auto fast = request(f, "/v1/fs/authorize", {{"root", root}}, 30'000);
  ASSERT_TRUE(fast.ok()) << fast.error();
  // It did not wait in a queue behind them: they are all still in flight.
  for (auto& s : slow) EXPECT_EQ(s.wait_for(0s), std::future_status::timeout);
  // A future from `asio::use_future` does not wait in its destructor, so the requests are awaited
  // here while the app and engine still exist.
  for (auto& s : slow) s.wait();
}

TEST_F(EngineRequest, AShortTimeLimitHoldsWhileALongerOneIsInFlight) {
  ScopedEnv env{{"OSKEL_STANDIN_ROUTE_DELAY", "/v1/translations/pdf=4"}};
  EngineFixture f;
  auto t = fast_timings();
  t.liveness_interval = 60s;  // no probe request of the supervisor's between
  f.start(t);
  ASSERT_TRUE(f.wait_status("ready/1"));
  // The start-up probes' time limits have passed.
  std::this_thread::sleep_for(t.probe_timeout + 500ms);
  App& app = f.app().app();
  // The client's one timer is set for this request's 30 s first.
  auto slow = asio::co_spawn(app.executor(), engine::engine_request(app, "/v1/translations/pdf", json::object(), 30'000),
                             asio::use_future);
  // Gives the long request time to be sent first, so that its limit is already in force when the
  // short ones arrive.
  std::this_thread::sleep_for(200ms);
  // The second round starts after a time-out has been handled and must behave the same. Both
  // rounds take about 0.6 s, well inside the long request's 4 s.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto start = std::chrono::steady_clock::now();
    auto r = request(f, "/v1/translations/pdf", json::object(), 300);
    EXPECT_EQ(r.ok() ? "ok" : r.error(), "engine request timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout) << "the long request is still waiting for its answer";
  // Its answer (the engine's refusal of the empty body), not a time-out.
  EngineResult answered = slow.get();
  EXPECT_EQ(answered.ok() ? "ok" : answered.error(), "field 'file_path' is required");
}

TEST_F(EngineRequest, ABurstOfThreeHundredReadsAllSucceed) {
  TempDir project;
  EngineFixture f;
  f.start();
  ASSERT_TRUE(f.wait_status("ready/1"));
  App& app = f.app().app();
  auto root = std::filesystem::canonical(project.path()).string();
  // The root is authorised and the file written before the burst, so every read has the same
  // expected answer.
  auto authorized = request(f, "/v1/fs/authorize", {{"root", root}});
  ASSERT_TRUE(authorized.ok()) << authorized.error();
  auto written = request(f, "/v1/fs/write", {{"root", root}, {"rel_path", "main.tex"}, {"content", "burst"}});
  ASSERT_TRUE(written.ok()) << written.error();
  // All at once, as a page opening many files does; far more than the
  // engine's listen backlog or any sensible number of connections.
  std::vector<std::future<EngineResult>> reads;
  for (int i = 0; i < 300; ++i)
    reads.push_back(asio::co_spawn(
        app.executor(), engine::engine_request(app, "/v1/fs/read", {{"root", root}, {"rel_path", "main.tex"}}, 20'000),
        asio::use_future));
  // Counting by outcome makes a failure print each distinct error text with its number instead of
  // 300 separate lines.
  std::map<std::string, int> outcomes;
  for (auto& r : reads) {
    auto got = r.get();
    outcomes[got.ok() ? got.value()["content"].get<std::string>() : got.error()]++;
  }
  EXPECT_EQ(outcomes, (std::map<std::string, int>{{"burst", 300}}));
}

}  // namespace
}  // namespace oskel::testing
