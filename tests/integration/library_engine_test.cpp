// Storing and translating against the real stand-in engine, launched by the
// real supervisor through the start-up hook.
#include <gtest/gtest.h>

#include "integration/library_support.hpp"
#include "lib/log.hpp"
#include "lib/paths.hpp"
#include "lib/text.hpp"
#include "library/commands.hpp"

namespace oskel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::read_file;
using testing::write_file;

fs::path store_root() { return app_data_dir() / "library" / "pdfs"; }

// Members are destroyed in reverse order of declaration, so env and files outlast the application,
// and env must stay above engine_data, which is built from it. A test calls launch() first. The
// helpers below then read the engine's log and output under whatever folder engine_data names at
// that moment.
class LibraryEngine : public ::testing::Test {
 protected:
  testing::TestEnv env;
  testing::TempDir files;
  ScopedEnv resources{"OSKEL_RESOURCE_DIR", OSKEL_BINARY_DIR "/resources"};
  fs::path engine_data = env.root() / "engine-1";
  // Optional so that launch() can run more than once in a test: emplace destroys the previous
  // ScopedEnv before it builds the next one.
  std::optional<ScopedEnv> engine_dir;
  // Holds the fault switches past the end of launch(). They last until the vector is cleared or
  // the fixture goes.
  std::vector<std::unique_ptr<ScopedEnv>> faults;
  std::unique_ptr<testing::TestApp> app;

  /// Starts the application, and with it the engine, with the given fault
  /// switches in the engine's environment.
  void launch(const std::vector<std::pair<const char*, std::string>>& switches = {}) {
    // The switches and the data folder must be in the environment before setup(), because the
    // engine is started from there.
    for (const auto& [name, value] : switches) faults.push_back(std::make_unique<ScopedEnv>(name, value));
    engine_dir.emplace("OSKEL_ENGINE_DATA_DIR", engine_data.native());
    app = std::make_unique<testing::TestApp>();
    register_library_commands(app->table());
    // A fatal assertion leaves only launch(), not the test that called it. The wait below is then
    // skipped and the test body runs on.
    ASSERT_EQ(app->setup(), std::nullopt);
    testing::wait_engine(*app, "ready");
  }
  void TearDown() override { app.reset(); }

  // Reads the log of the current engine_data folder, so after a test changes that member only the
  // new engine's requests are counted.
  std::vector<json> requests(std::string_view path) {
    return testing::engine_requests(engine_data / "requests.jsonl", path);
  }

  /// The user picks `paths` in the import dialog: the page may then store them.
  void pick(const std::vector<std::string>& paths) {
    // The answer has to be queued before the command runs, since the command opens the dialog and
    // takes it from there.
    app->host().queue_dialog_answer(json(paths));
    EXPECT_EQ(app->value("library_pick_pdfs"), json(paths));
  }

  /// Stores a PDF of the given pages and returns the stored path.
  std::string store(const std::string& paper, const std::string& name, const std::vector<std::string>& pages) {
    write_file(files / name, testing::make_pdf(pages));
    pick({(files / name).native()});
    json stored = app->value("library_store_pdf", {{"paperId", paper}, {"sourcePath", (files / name).native()}});
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(stored.is_object()) << stored;
    return stored.value("path", "");
  }

  // Returns the first match of a walk whose order is unspecified, so it is meant for an engine
  // folder that holds a single translation. Both callers use it right after the first translation
  // in that folder.
  fs::path translated_file() {
    for (const auto& e : fs::recursive_directory_iterator(engine_data / "translations"))
      if (e.path().filename() == "translated.pdf") return e.path();
    ADD_FAILURE() << "the engine wrote no translated.pdf";
    return {};
  }
};

TEST_F(LibraryEngine, StoreAuthorizesTheStoreAndReadsBack) {
  launch();
  std::string pdf = testing::make_pdf({"Alpha", "Beta"});
  write_file(files / "Paper: Final.pdf", pdf);
  // none.pdf is picked although it was never written. The store attempt at the end therefore gets
  // past the picking rule and fails in the copy itself.
  pick({(files / "Paper: Final.pdf").native(), (files / "none.pdf").native()});
  json stored =
      app->value("library_store_pdf", {{"paperId", "W123"}, {"sourcePath", (files / "Paper: Final.pdf").native()}});
  // The stored name loses the colon: "Paper: Final.pdf" becomes "Paper Final.pdf", inside a folder
  // named after the paper id.
  EXPECT_EQ(stored, json({{"path", (store_root() / "W123" / "Paper Final.pdf").native()}}));

  auto auth = requests("/v1/fs/authorize-store");
  ASSERT_EQ(auth.size(), 1u);
  // What is authorized is the root of the whole store, not the folder of the one paper.
  EXPECT_EQ(json::parse(auth[0]["body"].get<std::string>()), json({{"root", store_root().native()}}));
  EXPECT_EQ(auth[0]["method"], "POST");

  Reply bytes = app->call("library_read_pdf", {{"path", stored["path"]}});
  ASSERT_EQ(bytes.kind, Reply::Kind::Bytes) << bytes.body;
  EXPECT_EQ(bytes.body, pdf);

  // Attach goes through the dialog and the same copy.
  app->host().queue_dialog_answer((files / "Paper: Final.pdf").native());
  // Only the paper id is passed. The source path comes from the queued answer, here a single
  // string and not the list that pick() queues.
  EXPECT_EQ(app->value("library_attach_pdf", {{"paperId", "W9"}}),
            json({{"path", (store_root() / "W9" / "Paper Final.pdf").native()}}));
  // One request for W123 and one for W9: each successful store authorizes again, even though the
  // root is the same.
  EXPECT_EQ(requests("/v1/fs/authorize-store").size(), 2u);

  // A failed copy never reaches the engine.
  Reply missing = app->call("library_store_pdf", {{"paperId", "W1"}, {"sourcePath", (files / "none.pdf").native()}});
  EXPECT_EQ(missing.body, "cannot copy PDF: No such file or directory (os error 2)");
  EXPECT_EQ(requests("/v1/fs/authorize-store").size(), 2u);
}

TEST_F(LibraryEngine, StoreSucceedsWhenTheEngineRefusesTheStore) {
  // The log is opened before the launch so that the warning looked for below lands in this file.
  logging::init(env.root() / "logs", "test.log", false);
  // The value reads as route, status and message. The message, "store refused", is what comes back
  // in the warning.
  launch({{"OSKEL_STANDIN_ROUTE_ERROR", "/v1/fs/authorize-store=500:store refused"}});
  write_file(files / "a.pdf", "%PDF-1.4");
  pick({(files / "a.pdf").native()});
  json stored = app->value("library_store_pdf", {{"paperId", "p"}, {"sourcePath", (files / "a.pdf").native()}});
  EXPECT_EQ(stored, json({{"path", (store_root() / "p" / "a.pdf").native()}}));
  // The engine logs the request even when it answers with the fault, so the count shows that the
  // command did ask.
  EXPECT_EQ(requests("/v1/fs/authorize-store").size(), 1u);
  std::string log = read_file(env.root() / "logs" / "test.log");
  EXPECT_NE(log.find("[WARN][oskel_desktop_lib::library] [library] could not authorize the PDF store with the "
                       "engine: store refused"),
              std::string::npos)
        << log;
}

TEST_F(LibraryEngine, TranslateSendsTheRequestAndReturnsTheEnginesPdf) {
  launch();
  std::string path = store("W1", "three.pdf", {"One", "Two", "Three"});

  // The pages carry a zero, a duplicate and a descending order. The request drops the 0 and leaves
  // the rest as given, {3, 3, 1}, while the reply names each page once in ascending order, {1, 3},
  // and so counts 2 of 3 pages.
  json reply = app->value("library_translate_pdf", {{"path", path}, {"targetLang", "ja"}, {"pages", {3, 0, 3, 1}}});
  ASSERT_TRUE(reply.is_object()) << reply;
  auto sent = requests("/v1/translations/pdf");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0]["body"].get<std::string>()),
            json({{"file_path", fs::canonical(path).native()},
                  {"pages", {3, 3, 1}},
                  {"source_lang", "en"},
                  {"target_lang", "ja"}}));
  // rfind with position 0 can match only at the start, so a result of 0 means the header begins
  // with "Bearer ".
  EXPECT_EQ(sent[0]["headers"].value("Authorization", "").rfind("Bearer ", 0), 0u);
  EXPECT_FALSE(sent[0]["headers"].value("X-KIVO-Fs-Token", "").empty());

  EXPECT_EQ(reply["targetLang"], "ja");
  EXPECT_EQ(reply["totalPages"], 3);
  EXPECT_EQ(reply["completedPages"], 2);
  EXPECT_EQ(reply["completedPageNumbers"], json({1, 3}));
  std::string pdf;
  ASSERT_TRUE(base64_decode(reply["pdfBase64"].get<std::string>(), pdf));
  EXPECT_EQ(pdf, read_file(translated_file()));
  EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);

  // Language fallback and "no pages" both as the engine hears them.
  const std::tuple<json, json, std::string> cases[] = {
      {"KO", json::array(), "ko"},
      {"de", {0}, "ko"},
      {"en", nullptr, "en"},
  };
  // "KO" is lowered to "ko" and "de" falls back to "ko". An empty list, a list holding just 0 and
  // null all reach the engine as null pages, which it answers by translating all three.
  for (const auto& [lang, pages, expect] : cases) {
    json args = {{"path", path}, {"targetLang", lang}, {"pages", pages}};
    json r = app->value("library_translate_pdf", args);
    EXPECT_EQ(r["targetLang"], expect) << args;
    // The log grows with every round, so the newest entry is the one that belongs to this case.
    json body = json::parse(requests("/v1/translations/pdf").back()["body"].get<std::string>());
    EXPECT_EQ(body["target_lang"], expect) << args;
    EXPECT_EQ(body["pages"], nullptr) << args;
    EXPECT_EQ(r["totalPages"], 3);
    EXPECT_EQ(r["completedPageNumbers"], json({1, 2, 3})) << args;
  }
}

TEST_F(LibraryEngine, TranslateRefusesPathsOutsideTheStoreWithoutAskingTheEngine) {
  launch();
  write_file(files / "loose.pdf", testing::make_pdf({"x"}));
  // This must come before the first store, while the store folder does not exist. After the store
  // below, the same path is refused for another reason.
  EXPECT_EQ(app->call("library_translate_pdf", {{"path", (files / "loose.pdf").native()}, {"targetLang", "ko"}}).body,
            "library store does not exist yet");
  store("W1", "a.pdf", {"x"});
  EXPECT_EQ(app->call("library_translate_pdf", {{"path", (files / "loose.pdf").native()}, {"targetLang", "ko"}}).body,
            "path is outside the managed library store");
  // The path lies in the store but names no file, so it passes the location check and fails on
  // existence.
  EXPECT_EQ(app->call("library_translate_pdf", {{"path", (store_root() / "W1" / "b.pdf").native()}, {"targetLang", "ko"}})
                .body,
            "file not found");
  EXPECT_TRUE(requests("/v1/translations/pdf").empty());
}

TEST_F(LibraryEngine, TranslateWorksAfterTheEngineRestartsAndForgetsTheStore) {
  launch();
  std::string path = store("W1", "a.pdf", {"Hello", "World"});
  ASSERT_TRUE(app->value("library_translate_pdf", {{"path", path}, {"targetLang", "zh"}}).is_object());

  // The next engine keeps its records elsewhere, so it has never heard of the store.
  json before = app->value("engine_state");
  engine_data = env.root() / "engine-2";
  // The restarted engine gets its folder from the environment, while the helpers use engine_data.
  // Both must name engine-2 or the checks would read the old log.
  setenv("OSKEL_ENGINE_DATA_DIR", engine_data.c_str(), 1);
  EXPECT_EQ(app->value("engine_restart"), nullptr);
  testing::wait_engine(*app, "ready", before["generation"].get<uint64_t>());

  json reply = app->value("library_translate_pdf", {{"path", path}, {"targetLang", "zh"}, {"pages", {2}}});
  ASSERT_TRUE(reply.is_object()) << reply;
  EXPECT_EQ(reply["completedPageNumbers"], json({2}));
  // This log belongs to engine-2 and nothing was stored since the restart, so the one request
  // shows that the store was authorized again without a new store command.
  EXPECT_EQ(requests("/v1/fs/authorize-store").size(), 1u);
  std::string pdf;
  ASSERT_TRUE(base64_decode(reply["pdfBase64"].get<std::string>(), pdf));
  EXPECT_EQ(pdf, read_file(translated_file()));
}

TEST_F(LibraryEngine, TranslationFaults) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> switches;
    std::string error;  // empty: a reply, checked below
  };
  const std::string no_pdf = "translation produced no PDF (the provider may be offline)";
  // An unusable artifact gives one shared message. An error reply passes on its detail when that
  // is text, otherwise only the status, as with 422. A 200 reply that is not JSON counts as
  // malformed. The last three cases spoil only the numbers and still yield a reply.
  const Case cases[] = {
      {"no artifact", {{"OSKEL_STANDIN_TRANSLATE_ARTIFACT", "none"}}, no_pdf},
      {"wrong name", {{"OSKEL_STANDIN_TRANSLATE_ARTIFACT", "wrong-name"}}, no_pdf},
      {"missing file", {{"OSKEL_STANDIN_TRANSLATE_ARTIFACT", "missing-file"}}, no_pdf},
      {"no path", {{"OSKEL_STANDIN_TRANSLATE_ARTIFACT", "no-path"}}, no_pdf},
      {"detail", {{"OSKEL_STANDIN_TRANSLATE_ERROR", "503:translation provider offline"}},
       "translation provider offline"},
      {"detail not text", {{"OSKEL_STANDIN_TRANSLATE_ERROR", "422:body:{\"detail\":[1]}"}}, "engine returned 422"},
      {"not json", {{"OSKEL_STANDIN_TRANSLATE_ERROR", "200:body:<html>"}}, "engine returned a malformed response"},
      {"fractions", {{"OSKEL_STANDIN_TRANSLATE_NUMBERS", "fractions"}}, ""},
      {"strings", {{"OSKEL_STANDIN_TRANSLATE_NUMBERS", "strings"}}, ""},
      {"negative", {{"OSKEL_STANDIN_TRANSLATE_NUMBERS", "negative"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: the old application ends first, then its switches are dropped so they
    // cannot leak into this case, and a fresh data folder is named before the next launch.
    app.reset();
    faults.clear();
    engine_data = env.root() / (std::string("engine-") + c.name);
    launch(c.switches);
    std::string path = store("W1", "a.pdf", {"One", "Two", "Three"});
    Reply r = app->call("library_translate_pdf", {{"path", path}, {"targetLang", "ko"}, {"pages", {2}}});
    if (!c.error.empty()) {
      EXPECT_TRUE(r.is_error()) << r.body;
      EXPECT_EQ(r.body, c.error);
      continue;
    }
    ASSERT_FALSE(r.is_error()) << r.body;
    json reply = json::parse(r.body);
    // Numbers in an unusable form cost only the progress figures, which become 0 and an empty
    // list. The PDF is still delivered.
    EXPECT_EQ(reply["totalPages"], 0);
    EXPECT_EQ(reply["completedPages"], 0);
    EXPECT_EQ(reply["completedPageNumbers"], json::array());
    EXPECT_FALSE(reply["pdfBase64"].get<std::string>().empty());
  }
}

}  // namespace
}  // namespace oskel
