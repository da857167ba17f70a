// Opening, creating and the engine-backed file commands against the real
// stand-in engine, launched by the real supervisor through the start-up hook.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>

#include "lib/paths.hpp"
#include "project/roots.hpp"
#include "support/test_app.hpp"

namespace oskel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::tree_snapshot;

// A test prepares folders and fault switches, calls launch() and then compares three things: the
// command's reply, the request the engine logged and the change events the host received.
class ProjectEngine : public ::testing::Test {
 protected:
  testing::TestEnv env;
  ScopedEnv resources{"OSKEL_RESOURCE_DIR", OSKEL_BINARY_DIR "/resources"};
  ScopedEnv manuscripts{"OSKEL_MANUSCRIPTS_DIR", (env.root() / "manuscripts").native()};
  // Resolved through links, because the commands answer with canonical paths and the expected ones
  // are built from here. The dereference needs env.root() to exist.
  fs::path base = *canonical_path(env.root());
  std::unique_ptr<testing::TestApp> app;

  // Does not wait for the engine to be ready, so the commands that follow at once must cope with
  // that. On a second call the new application is built before the assignment destroys the old
  // one; a test that needs the old one gone first calls app.reset().
  void launch() {
    app = std::make_unique<testing::TestApp>();
    ASSERT_EQ(app->setup(), std::nullopt);
  }
  void TearDown() override { app.reset(); }

  // The engine's request log: every request it received.
  std::vector<json> requests(const std::string& path) {
    return testing::engine_requests(app_data_dir() / "engine" / "requests.jsonl", path);
  }
  // Keeps the order of sending. The payloads stay text, so the tests also pin their exact JSON
  // form.
  std::vector<std::string> changed_payloads() {
    std::vector<std::string> out;
    for (const auto& e : app->host().events())
      if (e.name == "project:changed") out.push_back(e.payload);
    return out;
  }
  void expect_error(const Reply& r, const std::string& text, const std::string& label = "") {
    EXPECT_TRUE(r.is_error()) << label << ": " << r.body;
    EXPECT_EQ(r.body, text) << label;
  }
};

TEST_F(ProjectEngine, CreateSeedTreeReadWriteSearch) {
  launch();
  // The name is trimmed and loses the colon and the question mark, giving "My Paper". A null
  // baseDir means the default folder, set by the fixture.
  json created = app->value("project_create", {{"name", "  My: Paper? "}, {"baseDir", nullptr}});
  fs::path root = base / "manuscripts" / "My Paper";
  ASSERT_TRUE(created.is_object()) << created;
  EXPECT_EQ(created["root"], root.native());
  EXPECT_EQ(created["name"], "My Paper");
  EXPECT_EQ(created["tree"], json::array());
  EXPECT_EQ(created["isNew"], true);
  // The name is taken by now, so the next free one is used, with a number starting at 2.
  EXPECT_EQ(app->value("project_create", {{"name", "My Paper"}})["root"], (base / "manuscripts" / "My Paper 2").native());
  EXPECT_EQ(app->value("project_create", json::object())["root"], (base / "manuscripts" / "Untitled manuscript").native());
  // The engine heard the canonical folder.
  EXPECT_EQ(requests("/v1/fs/authorize").front()["body"], json({{"root", root.native()}}).dump());

  std::string r = root.native();
  json files = {{{"relPath", "main.tex"}, {"content", "\\input{sections/intro}\nHello world\n"}},
                {{"relPath", "sections/intro.tex"}, {"content", "Intro: hello again\n"}}};
  EXPECT_EQ(app->value("project_seed_files", {{"root", r}, {"files", files}}), json({"main.tex", "sections/intro.tex"}));

  json tree = app->value("project_tree", {{"root", r}});
  // Folders come before files: "sections" is first although "main.tex" sorts ahead of it.
  ASSERT_EQ(tree.size(), 2u) << tree;
  EXPECT_EQ(tree[0]["path"], "sections");
  EXPECT_EQ(tree[0]["children"][0]["path"], "sections/intro.tex");
  EXPECT_EQ(tree[1], json({{"name", "main.tex"}, {"path", "main.tex"}, {"type", "file"}, {"editable", true}}));

  EXPECT_EQ(app->value("project_read", {{"root", r}, {"relPath", "sections/intro.tex"}}), "Intro: hello again\n");

  // The root as sent (trailing separator) reaches the engine and the event unchanged.
  std::string sent = r + "/";
  EXPECT_EQ(app->value("project_write", {{"root", sent}, {"relPath", "main.tex"}, {"content", "Hello édition\n"}}), nullptr);
  EXPECT_EQ(read_file(root / "main.tex"), "Hello édition\n");
  // The engine hears the canonical root; the event keeps the root as sent.
  EXPECT_EQ(requests("/v1/fs/write").back()["body"],
            R"({"content":"Hello édition\n","rel_path":"main.tex","root":")" + r + "\"}");
  EXPECT_EQ(app->value("project_write_session_file", {{"root", r}, {"relPath", "notes/shared.md"}, {"content", "# s"}}),
            nullptr);
  EXPECT_EQ(read_file(root / "notes" / "shared.md"), "# s");
  auto payloads = changed_payloads();
  // Seeding sends one event per file, and the two writes one each. The three creates above send
  // none.
  ASSERT_EQ(payloads.size(), 4u);
  EXPECT_EQ(payloads[0], R"({"paths":["main.tex"],"reason":"project-file-create","root":")" + r + "\"}");
  EXPECT_EQ(payloads[1], R"({"paths":["sections/intro.tex"],"reason":"project-file-create","root":")" + r + "\"}");
  EXPECT_EQ(payloads[2], R"({"paths":["main.tex"],"reason":"project-write","root":")" + sent + "\"}");
  EXPECT_EQ(payloads[3], R"({"paths":["notes/shared.md"],"reason":"project-session-write","root":")" + r + "\"}");

  // Case is ignored by default, so the pattern finds "Hello" in main.tex, as rewritten above, and
  // "hello" in the intro.
  json found = app->value("project_search", {{"root", r}, {"query", "hel+o"}, {"options", {{"useRegex", true}}}});
  EXPECT_EQ(found["total_matches"], 2) << found;
  EXPECT_EQ(found["truncated"], false);
  ASSERT_EQ(found["files"].size(), 2u);
  EXPECT_EQ(found["files"][1]["path"], "sections/intro.tex");
  // Lines count from 1 and columns from 0, with the end exclusive: "Intro: " fills columns 0 to 6,
  // so "hello" spans 7 to 12.
  EXPECT_EQ(found["files"][1]["matches"][0],
            json({{"line", 1}, {"column", 7}, {"end_column", 12}, {"preview", "Intro: hello again"}}));
  // Options that the caller left out are sent as explicit false values.
  EXPECT_EQ(requests("/v1/fs/search").back()["body"],
            R"({"case_sensitive":false,"query":"hel+o","root":")" + r +
                R"(","use_regex":true,"whole_word":false})");
  // Null and an empty object must both mean the defaults, which ignore case.
  for (const json& options : {json(nullptr), json::object()}) {
    json plain = app->value("project_search", {{"root", r}, {"query", "HELLO"}, {"options", options}});
    EXPECT_EQ(plain["total_matches"], 2);
  }
  // Neither "Hello" nor "hello" equals "HELLO" once case counts.
  EXPECT_EQ(app->value("project_search", {{"root", r}, {"query", "HELLO"}, {"options", {{"caseSensitive", true}}}})["total_matches"],
            0);
}

TEST_F(ProjectEngine, RacingCreatesNeverShareAFolder) {
  launch();
  constexpr int kCreates = 8;
  // Futures from std::async wait for their thread when destroyed. An early return from this test
  // therefore still joins every call before the fixture is torn down.
  std::vector<std::future<json>> replies;
  for (int i = 0; i < kCreates; ++i)
    replies.push_back(std::async(std::launch::async, [this] { return app->value("project_create", {{"name", "Race"}}); }));
  std::set<std::string> roots;
  for (auto& r : replies) {
    json created = r.get();
    ASSERT_TRUE(created.is_object()) << created;
    EXPECT_EQ(created["isNew"], true);
    roots.insert(created["root"].get<std::string>());
  }
  EXPECT_EQ(roots.size(), size_t(kCreates));
  // The numbers must also be without gaps: "Race", then "Race 2" to "Race 8".
  std::set<std::string> expected{(base / "manuscripts" / "Race").native()};
  for (int i = 2; i <= kCreates; ++i) expected.insert((base / "manuscripts" / ("Race " + std::to_string(i))).native());
  EXPECT_EQ(roots, expected);
}

TEST_F(ProjectEngine, RootsSurviveARelaunchWithoutADialog) {
  fs::path root = base / "Thesis";
  fs::create_directories(root);
  std::ofstream(root / "main.tex") << "thesis";
  launch();
  app->host().queue_dialog_answer(root.native());
  json opened = app->value("project_open", json::object());
  EXPECT_EQ(opened["root"], root.native());
  EXPECT_EQ(app->host().dialogs().size(), 1u);
  // The first application has to be gone before the second starts, so that the root can only come
  // from what was saved.
  app.reset();

  launch();
  // No dialog answer is queued here, so the root must be recognized from the earlier run.
  json again = app->value("project_open_root", {{"root", root.native()}});
  EXPECT_EQ(again["root"], root.native());
  EXPECT_TRUE(app->host().dialogs().empty());
  EXPECT_EQ(app->value("project_read", {{"root", root.native()}, {"relPath", "main.tex"}}), "thesis");
}

TEST_F(ProjectEngine, DialogsCancelMismatchAndLinks) {
  fs::path root = base / "Paper";
  fs::path other = base / "Other";
  fs::create_directories(root);
  fs::create_directories(other);
  fs::create_symlink(root, base / "PaperLink");
  launch();
  auto roots = app->app().state<ProjectRoots>();

  // A null answer stands for a cancelled dialog. The command then returns null, which is not an
  // error, and opens nothing.
  app->host().queue_dialog_answer(nullptr);
  EXPECT_EQ(app->value("project_open", json::object()), nullptr);
  app->host().queue_dialog_answer(nullptr);
  EXPECT_EQ(app->value("project_choose_base_dir", json::object()), nullptr);
  app->host().queue_dialog_answer(nullptr);
  EXPECT_EQ(app->value("project_open_root", {{"root", root.native()}}), nullptr);
  EXPECT_TRUE(roots->roots().empty());

  // The user picks another folder than the one asked for, so neither of the two may be opened.
  app->host().queue_dialog_answer(other.native());
  expect_error(app->call("project_open_root", {{"root", root.native()}}),
               "selected folder does not match the manuscript root");
  EXPECT_TRUE(roots->roots().empty());
  // A folder that does not exist is refused without a dialog, as the count of dialogs below
  // confirms.
  expect_error(app->call("project_open_root", {{"root", (base / "gone").native()}}), "project root is not open");
  EXPECT_TRUE(requests("/v1/fs/authorize").empty());

  // Through a link: compared, stored and sent canonical.
  app->host().queue_dialog_answer((base / "PaperLink").native());
  EXPECT_EQ(app->value("project_open_root", {{"root", (base / "PaperLink").native()}})["root"], root.native());
  EXPECT_EQ(roots->roots(), std::vector<fs::path>{root});
  EXPECT_EQ(requests("/v1/fs/authorize").back()["body"], json({{"root", root.native()}}).dump());

  app->host().queue_dialog_answer((base / "PaperLink").native());
  EXPECT_EQ(app->value("project_choose_base_dir", json::object()), root.native());
  auto dialogs = app->host().dialogs();
  // Two each for project_open_root cancelled and mismatched, and for the link and the second base
  // folder choice, plus the first two cancelled ones, make six. The missing folder added none.
  ASSERT_EQ(dialogs.size(), 6u);
  EXPECT_EQ(dialogs[0], json({{"type", "open"}, {"title", ""}, {"multiple", false}, {"directory", true}}));
  EXPECT_EQ(dialogs[2]["title"], "Open manuscript folder");
  EXPECT_EQ(dialogs[4]["title"], "Open manuscript folder");
  EXPECT_EQ(dialogs[5]["title"], "Choose manuscripts folder");

  // This path comes back as configured and not resolved, so it is compared with env.root() and not
  // with base.
  EXPECT_EQ(app->value("project_default_base_dir", json::object()), (env.root() / "manuscripts").native());
}

TEST_F(ProjectEngine, UnopenedRootSendsNothing) {
  fs::path stranger = base / "Stranger";
  fs::create_directories(stranger);
  // The file really exists, so the refusals below come from the root not being open and not from a
  // missing file.
  std::ofstream(stranger / "main.tex") << "private";
  launch();
  const std::pair<std::string, json> calls[] = {
      {"project_tree", {{"root", stranger.native()}}},
      {"project_read", {{"root", stranger.native()}, {"relPath", "main.tex"}}},
      {"project_write", {{"root", stranger.native()}, {"relPath", "main.tex"}, {"content", "x"}}},
      {"project_write_session_file", {{"root", stranger.native()}, {"relPath", "main.tex"}, {"content", "x"}}},
      {"project_search", {{"root", stranger.native()}, {"query", "private"}}},
  };
  for (const auto& [name, args] : calls) expect_error(app->call(name, args), "project root is not open", name);
  // Wrong types are refused before anything runs.
  const std::pair<std::string, json> bad[] = {
      {"project_read", {{"root", stranger.native()}, {"relpath", "main.tex"}}},
      {"project_read", {{"root", stranger.native()}, {"relPath", 7}}},
      {"project_write", {{"root", stranger.native()}, {"relPath", "a"}, {"content", nullptr}}},
      {"project_search", {{"root", stranger.native()}, {"query", "x"}, {"options", {{"useRegex", "yes"}}}}},
      {"project_search", {{"root", stranger.native()}, {"query", "x"}, {"options", {{"wholeWord", nullptr}}}}},
      {"project_search", {{"root", stranger.native()}, {"query", "x"}, {"options", true}}},
      {"project_create", {{"name", 5}}},
      {"project_open_root", {{"root", json::array()}}},
  };
  for (const auto& [name, args] : bad) {
    Reply r = app->call(name, args);
    // The root is not open in these calls either, yet the error is about the arguments, so those
    // are checked first. The misspelt "relpath" counts as a missing argument.
    EXPECT_TRUE(r.is_error() && r.body.starts_with("invalid args `")) << name << " " << args.dump() << ": " << r.body;
  }
  for (const char* path : {"/v1/fs/tree", "/v1/fs/read", "/v1/fs/write", "/v1/fs/materialize", "/v1/fs/search",
                           "/v1/fs/authorize"})
    EXPECT_TRUE(requests(path).empty()) << path;
  EXPECT_EQ(read_file(stranger / "main.tex"), "private");
  EXPECT_TRUE(changed_payloads().empty());
}

TEST_F(ProjectEngine, EngineFailuresAreTheCommandsErrors) {
  // Must be set before launch(), as the engine takes its environment at the start. A semicolon
  // separates the routes; plain text after the status is an error message, while "body:" gives the
  // raw reply.
  ScopedEnv faults("OSKEL_STANDIN_ROUTE_ERROR", "/v1/fs/write=500:disk full;/v1/fs/tree=200:body:{\"nodes\":null}");
  fs::path root = base / "Paper";
  fs::create_directories(root);
  launch();
  app->host().queue_dialog_answer(root.native());
  ASSERT_TRUE(app->value("project_open", json::object()).is_object());
  expect_error(app->call("project_write", {{"root", root.native()}, {"relPath", "a.tex"}, {"content", "x"}}), "disk full");
  // The change event follows a successful write only.
  EXPECT_TRUE(changed_payloads().empty());
  // The null list of nodes is passed on as it is, without becoming an error or an empty list.
  EXPECT_EQ(app->value("project_tree", {{"root", root.native()}}), nullptr);
  // The read route has no fault set, so this error is the engine's own answer.
  expect_error(app->call("project_read", {{"root", root.native()}, {"relPath", "missing.tex"}}), "file not found");
}

// A folder joins the allow-list only once the engine has taken it: a root the
// engine refused would be open natively and nowhere else.
TEST_F(ProjectEngine, ARootIsListedOnlyWhenTheEngineTookIt) {
  fs::path root = base / "Paper";
  fs::create_directories(root);
  // A name that is not UTF-8 reaches the engine only as display text, which names no folder.
  fs::path odd = base / "Odd \xff";
  fs::create_directories(odd);
  std::ofstream(root / "caf\xe9.tex") << "latin-1 name";
  {
    // Limited to this block, so that the second launch below starts an engine without the fault.
    ScopedEnv refuse("OSKEL_STANDIN_ROUTE_ERROR", "/v1/fs/authorize=500:authorisation refused");
    launch();
    auto roots = app->app().state<ProjectRoots>();
    app->host().queue_dialog_answer(root.native());
    expect_error(app->call("project_open", json::object()), "authorisation refused");
    Reply created = app->call("project_create", {{"name", "Refused"}});
    expect_error(created, "authorisation refused");
    EXPECT_TRUE(fs::is_directory(base / "manuscripts" / "Refused"));  // made, but not opened
    EXPECT_TRUE(roots->roots().empty());
    expect_error(app->call("project_tree", {{"root", root.native()}}), "project root is not open");
  }
  // Replaces the application, so the list of roots must be fetched again. The earlier pointer
  // belonged to the old one.
  launch();
  auto roots = app->app().state<ProjectRoots>();
  app->host().queue_dialog_answer(odd.native());
  Reply refused = app->call("project_open", json::object());
  EXPECT_TRUE(refused.is_error()) << refused.body;
  EXPECT_TRUE(roots->roots().empty());

  // Names inside a root that are not UTF-8 are listed for display and reach the real file.
  app->host().queue_dialog_answer(root.native());
  json opened = app->value("project_open", json::object());
  ASSERT_TRUE(opened.is_object()) << opened;
  // The lone byte 0xE9 is not valid UTF-8 and is shown as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(opened["tree"][0]["name"], "caf\xef\xbf\xbd.tex");
  EXPECT_EQ(roots->roots(), std::vector<fs::path>{root});
  // The shown name differs from the name on disk, so the read has to map it back to the real file.
  EXPECT_EQ(app->value("project_read", {{"root", root.native()}, {"relPath", "caf\xef\xbf\xbd.tex"}}), "latin-1 name");
  EXPECT_EQ(app->value("project_tree", {{"root", root.native()}}), opened["tree"]);
}

// Hostile relative paths through the engine-backed commands: the stand-in
// refuses them, and nothing outside the root is read or written.
TEST_F(ProjectEngine, AdversarialPathsThroughTheEngine) {
  fs::path root = base / "Paper";
  fs::path sibling = base / "Paper2";
  fs::path outside = base / "outside";
  for (const auto& d : {root / "sections", sibling, outside}) fs::create_directories(d);
  std::ofstream(root / "main.tex") << "main";
  std::ofstream(sibling / "x") << "SECRET-SIBLING";
  std::ofstream(outside / "secret.txt") << "SECRET-OUTSIDE";
  fs::create_symlink(outside / "secret.txt", root / "link-file-out");
  fs::create_symlink(outside, root / "link-dir-out");
  fs::create_symlink(outside / "nowhere.tex", root / "dangling-out");
  // A link that points to itself, so following it never reaches a file.
  fs::create_symlink(root / "loop", root / "loop");
  fs::create_symlink(outside, root / "swapped");
  launch();
  app->host().queue_dialog_answer(root.native());
  ASSERT_TRUE(app->value("project_open", json::object()).is_object());

  // These cover parent steps, an absolute path, an overlong name, an embedded NUL and links
  // leading out of the root, some to files that exist and some to new ones. The explicit length in
  // the NUL entry keeps the bytes after it, which a plain literal would lose.
  const std::string hostile[] = {
      "..",
      "../Paper2/x",
      "sections/../../outside/secret.txt",
      (outside / "secret.txt").native(),
      std::string(4097, 'a'),
      std::string("main.tex\0/../../outside/secret.txt", 35),
      "link-file-out",
      "link-dir-out/secret.txt",
      "link-dir-out/new.tex",
      "dangling-out",
      "loop/x",
      "swapped/secret.txt",
      "swapped/new/deeper.tex",
  };
  // Taken before the first attempt, as the reference for the comparison after each path.
  auto outside_before = tree_snapshot(outside);
  auto sibling_before = tree_snapshot(sibling);
  for (const auto& rel : hostile) {
    // Shortened so that the 4,097-byte name does not flood the failure messages.
    std::string label = rel.substr(0, 40);
    Reply read = app->call("project_read", {{"root", root.native()}, {"relPath", rel}});
    EXPECT_TRUE(read.is_error()) << label << ": " << read.body;
    // The error text is searched as well, since a refusal must not quote the content of the file.
    EXPECT_EQ(read.body.find("SECRET"), std::string::npos) << label;
    for (const char* cmd : {"project_write", "project_write_session_file"}) {
      Reply w = app->call(cmd, {{"root", root.native()}, {"relPath", rel}, {"content", "pwned"}});
      EXPECT_TRUE(w.is_error()) << cmd << " " << label;
    }
    // Compared inside the loop, so that a failure names the path that caused the change.
    EXPECT_EQ(tree_snapshot(outside), outside_before) << label;
    EXPECT_EQ(tree_snapshot(sibling), sibling_before) << label;
  }
  // A sibling folder sharing the root's name as a prefix is another root.
  expect_error(app->call("project_read", {{"root", sibling.native()}, {"relPath", "x"}}), "project root is not open");
  Reply search = app->call("project_search", {{"root", root.native()}, {"query", "SECRET"}});
  // The word occurs only in files outside the root, two of the links lead to it, and so a match
  // would mean that the search followed a link.
  EXPECT_EQ(json::parse(search.body)["total_matches"], 0) << search.body;
  // No write succeeded, so no change may have been announced.
  EXPECT_TRUE(changed_payloads().empty());
}

}  // namespace
}  // namespace oskel
