/*
 * Checks the path of a command call from its JSON payload to its reply. Probe commands added to
 * the real table echo their arguments, so a reply body shows what the handler received. Some tests
 * go through the test application, which posts the call to the fake main thread and waits; others
 * hand an IncomingCall straight to the dispatcher to see its return value. The rest check nesting
 * limits and reply encoding without an application.
 */
#include "core/dispatcher.hpp"

#include <gtest/gtest.h>

#include "app/test_commands.hpp"
#include "support/test_app.hpp"

namespace oskel {
namespace {

struct Extracted {
  std::string root;
  std::optional<std::string> name;
  bool background;
  std::optional<std::vector<uint64_t>> pages;
};

// A command with every argument kind the real table uses.
void add_probe(CommandTable& table) {
  table.add_async("probe", [](Call& call) -> asio::awaitable<Reply> {
    json out;
    out["root"] = call.str("root");
    out["name"] = call.opt_str("name") ? json(*call.opt_str("name")) : json("<none>");
    out["background"] = call.flag("background");
    auto pages = call.opt<std::vector<uint64_t>>("pages");
    out["pages"] = pages ? json(*pages) : json("<none>");
    out["window"] = call.window();  // injected by the host, never read from the payload
    co_return Reply::value(out);
  });
  table.add_sync("probe_sync", [](Call& call) { return Reply::value(json(call.str("relPath"))); });
  table.add_async("throws", [](Call&) -> asio::awaitable<Reply> {
    // The co_return after the throw makes this lambda a coroutine, so the exception is raised
    // while the coroutine runs. Without it the lambda would be a plain function that throws at the
    // call, before there is an awaitable.
    throw std::runtime_error("boom");
    co_return Reply::null();
  });
}

// env is declared before app, so HOME and the XDG folders point at the temporary folder before the
// application is built and are restored after it is gone. SetUp adds the probes before a test
// sends its first call.
class DispatcherTest : public ::testing::Test {
 protected:
  testing::TestEnv env;
  testing::TestApp app;
  void SetUp() override {
    add_probe(app.table());
    add_test_commands(app.table());
  }
};

TEST_F(DispatcherTest, ExtractsArgumentsAndReportsEachFailure) {
  struct Case {
    const char* name;
    json args;
    const char* expect;  // reply body, or error text prefix when error=true
    bool error;
  };
  const Case cases[] = {
      {"all given", {{"root", "/r"}, {"name", "n"}, {"background", true}, {"pages", {1, 2}}},
       R"({"background":true,"name":"n","pages":[1,2],"root":"/r","window":"main"})", false},
      {"optional absent", {{"root", "/r"}}, R"({"background":false,"name":"<none>","pages":"<none>","root":"/r","window":"main"})",
       false},
      {"optional null", {{"root", "/r"}, {"name", nullptr}, {"background", nullptr}, {"pages", nullptr}},
       R"({"background":false,"name":"<none>","pages":"<none>","root":"/r","window":"main"})", false},
      {"extra and injected names in the payload change nothing",
       {{"root", "/r"}, {"roots", "x"}, {"supervisor", 1}, {"window", "other"}, {"app", "x"}},
       R"({"background":false,"name":"<none>","pages":"<none>","root":"/r","window":"main"})", false},
      {"missing required", json::object(), "invalid args `root` for command `probe`: command probe missing required key root",
       true},
      {"key case matters", {{"ROOT", "/r"}}, "invalid args `root` for command `probe`: command probe missing required key root",
       true},
      {"null required", {{"root", nullptr}}, "invalid args `root` for command `probe`: ", true},
      {"wrong type", {{"root", 5}}, "invalid args `root` for command `probe`: ", true},
      {"wrong optional type", {{"root", "/r"}, {"name", 1}}, "invalid args `name` for command `probe`: ", true},
      {"negative page", {{"root", "/r"}, {"pages", {-1}}}, "invalid args `pages` for command `probe`: ", true},
  };
  for (const auto& c : cases) {
    Reply r = app.call("probe", c.args);
    if (c.error) {
      ASSERT_EQ(r.kind, Reply::Kind::Error) << c.name << ": " << r.body;
      // rfind with position 0 is a prefix test; the type error cases leave the tail of the message
      // open.
      EXPECT_EQ(r.body.rfind(c.expect, 0), 0u) << c.name << ": " << r.body;
    } else {
      ASSERT_EQ(r.kind, Reply::Kind::Json) << c.name << ": " << r.body;
      EXPECT_EQ(r.body, c.expect) << c.name;
    }
  }
}

TEST_F(DispatcherTest, UnknownNameIsNotHandled) {
  // The callback fails the test if it runs: for an unknown name the dispatcher returns false and
  // leaves the answer to its caller, as TestApp::call_text does with command_not_found.
  IncomingCall call{"probe_", "{}", "main", [](Reply) { FAIL() << "must stay unanswered"; }};
  EXPECT_FALSE(invoke_dispatcher(app.app(), app.table(), std::move(call)));
  EXPECT_EQ(command_not_found("probe_"), "Command probe_ not found");
}

TEST_F(DispatcherTest, SyncCommandRepliesBeforeReturning) {
  bool replied = false;
  IncomingCall call{"probe_sync", R"({"relPath":"a.tex"})", "main", [&](Reply r) {
                      replied = true;
                      EXPECT_EQ(r.body, "\"a.tex\"");
                    }};
  EXPECT_TRUE(invoke_dispatcher(app.app(), app.table(), std::move(call)));
  EXPECT_TRUE(replied);
}

TEST_F(DispatcherTest, ThrowingHandlerStillRepliesOnce) {
  Reply r = app.call("throws");
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_NE(r.body.find("boom"), std::string::npos);
}

TEST_F(DispatcherTest, PayloadThatIsNotAnObjectIsRejected) {
  std::promise<Reply> p;
  IncomingCall call{"probe", "[1,2]", "main", [&](Reply r) { p.set_value(std::move(r)); }};
  // The dispatcher takes the call even though the reply is an error. The callback refers to the
  // local promise, so the test must wait for the reply before it returns.
  ASSERT_TRUE(invoke_dispatcher(app.app(), app.table(), std::move(call)));
  EXPECT_TRUE(p.get_future().get().is_error());
}

TEST(JsonDepth, CountsArraysAndObjectsButNotBracketsInStrings) {
  auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The limit is 256 open levels: an object around 255 arrays is 256 deep and passes, around 256
  // arrays it is 257 and does not. After the escaped backslash the string ends, so the 300 arrays
  // behind it count, 301 with the object.
  const std::pair<std::string, bool> cases[] = {
      {"{}", false},
      {"{\"a\":[1,{\"b\":[]}]}", false},
      {nested(256), false},
      {nested(257), true},
      {"{\"a\":" + nested(255) + "}", false},
      {"{\"a\":" + nested(256) + "}", true},
      {"{\"s\":\"" + std::string(1000, '[') + "\"}", false},
      {"{\"s\":\"\\\"" + std::string(1000, '{') + "\"}", false},  // an escaped quote does not end the string
      {"{\"s\":\"\\\\\"," + std::string("\"t\":") + nested(300) + "}", true},  // an escaped backslash does
      {std::string(300, ']') + nested(10), false},  // stray closers never go below zero
      {std::string(100'000, '{'), true},
  };
  for (const auto& [text, deep] : cases) EXPECT_EQ(json_nesting_exceeds(text), deep) << text.substr(0, 60);
  EXPECT_TRUE(parse_json_bounded(nested(300)).is_discarded());
  EXPECT_EQ(parse_json_bounded("[[1]]"), json::parse("[[1]]"));
  EXPECT_TRUE(parse_json_bounded("[1").is_discarded());
}

TEST_F(DispatcherTest, PayloadsNestedTooDeeplyAreRefusedForInlineAndTaskCommands) {
  auto payload = [](size_t levels) {
    // The object is the first level, hence levels - 1 arrays: payload(256) has 255 of them. root
    // and relPath are both present so that the accepted payload suits either probe.
    return "{\"root\":\"/r\",\"relPath\":\"a\",\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  for (const char* name : {"probe", "probe_sync"}) {
    EXPECT_FALSE(app.call_text(name, payload(256)).is_error()) << name;
    for (size_t levels : {257, 100'000}) {
      Reply r = app.call_text(name, payload(levels));
      EXPECT_TRUE(r.is_error()) << name << " " << levels;
      EXPECT_EQ(r.body, "invalid command payload: nested deeper than 256 levels") << name;
    }
  }
}

TEST_F(DispatcherTest, PathArgumentsRefuseANulByte) {
  app.table().add_async("path_probe", [](Call& call) -> asio::awaitable<Reply> {
    json out = json::object();
    out["path"] = call.path("path");
    auto base = call.opt_path("baseDir");
    out["baseDir"] = base ? json(*base) : json(nullptr);
    co_return Reply::value(out);
  });
  EXPECT_EQ(app.call("path_probe", {{"path", "/a b/é"}, {"baseDir", nullptr}}).body, R"({"baseDir":null,"path":"/a b/é"})");
  // The explicit lengths keep the NUL inside the text; built from the bare literal, the string
  // would end before it. In the last case path is valid, so the refusal comes from the optional
  // baseDir.
  const std::pair<json, std::string> cases[] = {
      {{{"path", std::string("/etc/passwd\0.pdf", 16)}}, "`path`"},
      {{{"path", std::string("\0", 1)}}, "`path`"},
      {{{"path", "/ok"}, {"baseDir", std::string("/tmp\0/x", 7)}}, "`baseDir`"},
  };
  for (const auto& [args, key] : cases) {
    Reply r = app.call("path_probe", args);
    EXPECT_EQ(r.body, "invalid args " + key + " for command `path_probe`: text contains a NUL character");
  }
}

TEST_F(DispatcherTest, RawBytesTravelUnencoded) {
  Reply r = app.call("__test_bytes");
  ASSERT_EQ(r.kind, Reply::Kind::Bytes);
  ASSERT_EQ(r.body.size(), 256u);
  // Byte i has the value i, so the body includes NUL and bytes that are not valid UTF-8. The cast
  // is needed where char is signed: 200 would read as -56.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<unsigned char>(r.body[i]), i);
}

TEST(ReplyTest, RunTimeObjectsSortKeysAndDeclaredRecordsKeepOrder) {
  json sorted = {{"zeta", 1}, {"alpha", {{"y", 1}, {"b", 2}}}};
  EXPECT_EQ(Reply::value(sorted).body, R"({"alpha":{"b":2,"y":1},"zeta":1})");
  ordered_json declared;
  declared["status"] = "ready";
  declared["generation"] = 2;
  EXPECT_EQ(Reply::value(declared).body, R"({"status":"ready","generation":2})");
}

TEST(ReplyTest, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split before b because b is a hex digit and would be read as part of the
  // escape. Each bad byte becomes its own replacement character, EF BF BD.
  json bad = std::string("a\xff\xfe" "b");
  EXPECT_EQ(Reply::value(bad).body, "\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"");
}

}  // namespace
}  // namespace oskel
