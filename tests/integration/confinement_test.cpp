// Every command that takes a root, a path, a name or a source, sent what a
// page under an attacker's control could send: relative and swapped roots, a
// file as root, NUL bytes, sources and base folders the user never handed
// over, targets inside a repository's .git folder, and deeply nested
// arguments. Each is refused with a clear message, and a canary folder
// outside every root is byte-identical afterwards. Real engine, real git.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "lib/paths.hpp"
#include "lib/text.hpp"
#include "project/roots.hpp"
#include "support/test_app.hpp"

namespace oskel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::tree_snapshot;
using testing::write_file;

// The tests compare these texts with the whole reply body, so rewording a message in a command
// fails the rows that expect it.
constexpr const char* kNotAbsolute = "root must be an absolute path";
constexpr const char* kNotOpen = "project root is not open";
constexpr const char* kChanged = "project root has changed since it was opened; open it again";
constexpr const char* kGitInside = "files inside a .git folder cannot be changed";
constexpr const char* kSourceNotGiven = "source file was not picked or dropped by the user";
constexpr const char* kBaseNotChosen =
    "manuscripts folder was not chosen by the user: choose it with the folder dialog";
// Not an error text but a marker: expect_refused recognises it and then wants a JSON null reply
// instead of an error.
constexpr const char* kDialogCancelled = "(null: the user is asked)";

/// SHA-256 over every entry below `dir`: kind, path and bytes.
std::string tree_digest(const fs::path& dir) {
  std::string all;
  // The NUL after each part keeps the borders visible in the hash. Without it, path "a" with "bc"
  // and path "ab" with "c" would both add "abc".
  for (const auto& [path, what] : tree_snapshot(dir)) all += path + '\0' + what + '\0';
  return hex_encode(sha256(all));
}

/// One command as a page calls it, the root (or path) left for the row to fill.
struct Command {
  std::string name;
  // Builds the arguments around the one string under test. The others are well formed, so a
  // refusal can be put down to that string.
  std::function<json(const std::string& root)> args;
};

// Gives each test an open project with one saved version, next to a canary folder that no command
// may alter. The members depend on their order: base needs env, root and canary need base, and the
// app starts in SetUp once both environment variables are in place.
class Confinement : public ::testing::Test {
 protected:
  testing::TestEnv env;
  ScopedEnv resources{"OSKEL_RESOURCE_DIR", OSKEL_BINARY_DIR "/resources"};
  ScopedEnv manuscripts{"OSKEL_MANUSCRIPTS_DIR", (env.root() / "manuscripts").native()};
  // Replies are compared as text with paths built from base, so base has to be in the canonical
  // form that the commands report.
  fs::path base = *canonical_path(env.root());
  fs::path root = base / "Paper";
  fs::path canary = base / "canary";
  std::string v1;
  std::string canary_before;
  std::unique_ptr<testing::TestApp> app;

  void SetUp() override {
    write_file(root / "main.tex", "\\documentclass{article}\\begin{document}x\\end{document}\n");
    // The config file and the hooks folder give the .git tests real targets, so a refusal there
    // cannot come from a path that does not exist.
    write_file(root / ".git/config", "[core]\n");
    fs::create_directories(root / ".git/hooks");
    // The canary files play different parts later: the PDF as a source or a read target, passwd as
    // a dropped file or a root, and sub as a base folder.
    write_file(canary / "secret.pdf", "%PDF-1.4 canary secret");
    write_file(canary / "passwd", "root:x:0:0:root:/root:/bin/sh\n");
    write_file(canary / "sub/main.tex", "canary manuscript\n");
    // Taken after the last canary write and before the app starts, so whatever a command does to
    // the folder shows up as a difference.
    canary_before = tree_digest(canary);
    launch();
    // project_open has no arguments here and takes the folder from the dialog, so the answer must
    // be queued before the call.
    app->host().queue_dialog_answer(root.native());
    ASSERT_TRUE(app->value("project_open", json::object()).is_object());
    // The version commands get this real hash, which leaves the root as the only thing wrong with
    // their calls.
    v1 = app->value("project_save_version", {{"root", root.native()}, {"label", "v1"}})["version"]["hash"];
    ASSERT_EQ(v1.size(), 40u);
  }
  // Ends the app while the temporary folder and the environment variables are still there; the
  // fixture's members are destroyed only after TearDown.
  void TearDown() override { app.reset(); }

  // Kept apart from SetUp so that a test can drop the app and start another on the same data, as
  // after a restart.
  void launch() {
    app = std::make_unique<testing::TestApp>();
    ASSERT_EQ(app->setup(), std::nullopt);
  }

  /// Every command that takes a root, as the page would call it on `root`.
  std::vector<Command> root_commands() const {
    // A local copy lets the lambdas capture the hash by value, so the returned commands do not
    // depend on the fixture.
    const std::string hash = v1;
    return {
        {"project_tree", [](const std::string& r) { return json{{"root", r}}; }},
        {"project_read", [](const std::string& r) { return json{{"root", r}, {"relPath", "main.tex"}}; }},
        {"project_write",
         [](const std::string& r) { return json{{"root", r}, {"relPath", "main.tex"}, {"content", "pwned"}}; }},
        {"project_write_session_file",
         [](const std::string& r) { return json{{"root", r}, {"relPath", "notes.md"}, {"content", "pwned"}}; }},
        {"project_search", [](const std::string& r) { return json{{"root", r}, {"query", "canary"}}; }},
        {"project_seed_files",
         [](const std::string& r) {
           // json::array states that this is a list holding one object, instead of leaving the
           // nested braces to be interpreted.
           return json{{"root", r}, {"files", json::array({{{"relPath", "pwned.tex"}, {"content", "pwned"}}})}};
         }},
        {"project_trash", [](const std::string& r) { return json{{"root", r}, {"relPath", "main.tex"}}; }},
        {"project_rename",
         [](const std::string& r) { return json{{"root", r}, {"relPath", "main.tex"}, {"newName", "pwned.tex"}}; }},
        {"project_create_file",
         [](const std::string& r) { return json{{"root", r}, {"parent", ""}, {"name", "pwned.tex"}}; }},
        {"project_create_folder",
         [](const std::string& r) { return json{{"root", r}, {"parent", ""}, {"name", "pwned"}}; }},
        {"project_reveal_path", [](const std::string& r) { return json{{"root", r}, {"relPath", "main.tex"}}; }},
        {"project_read_synctex", [](const std::string& r) { return json{{"root", r}, {"relPath", "main.tex"}}; }},
        {"latex_compile", [](const std::string& r) { return json{{"root", r}, {"mainTexPath", "main.tex"}}; }},
        {"project_save_version", [](const std::string& r) { return json{{"root", r}, {"label", "pwned"}}; }},
        {"project_list_versions", [](const std::string& r) { return json{{"root", r}}; }},
        {"project_version_diff", [hash](const std::string& r) { return json{{"root", r}, {"hash", hash}}; }},
        {"project_version_file",
         [hash](const std::string& r) { return json{{"root", r}, {"hash", hash}, {"path", "main.tex"}}; }},
        {"project_version_file_before",
         [hash](const std::string& r) { return json{{"root", r}, {"hash", hash}, {"path", "main.tex"}}; }},
        {"project_restore_version", [hash](const std::string& r) { return json{{"root", r}, {"hash", hash}}; }},
        {"project_open_root", [](const std::string& r) { return json{{"root", r}}; }},
    };
  }

  /// Every command that takes a path, a name or a source but no root.
  static std::vector<Command> other_commands() {
    // The string lands under a different key from row to row: baseDir, path, sourcePath, paperId
    // or defaultName. No version hash is needed, so the function can be static.
    return {
        {"project_create", [](const std::string& p) { return json{{"name", "Fresh"}, {"baseDir", p}}; }},
        {"project_reveal", [](const std::string& p) { return json{{"path", p}}; }},
        {"host_read_dropped_file", [](const std::string& p) { return json{{"path", p}}; }},
        {"library_store_pdf", [](const std::string& p) { return json{{"paperId", "W1"}, {"sourcePath", p}}; }},
        {"library_read_pdf", [](const std::string& p) { return json{{"path", p}}; }},
        {"library_read_pdf_range", [](const std::string& p) { return json{{"path", p}, {"offset", 0}, {"length", 64}}; }},
        {"library_stat_pdf", [](const std::string& p) { return json{{"path", p}}; }},
        {"library_translate_pdf", [](const std::string& p) { return json{{"path", p}, {"targetLang", "ja"}}; }},
        {"library_remove_pdfs", [](const std::string& p) { return json{{"paperId", p}}; }},
        {"library_attach_pdf", [](const std::string& p) { return json{{"paperId", p}}; }},
        {"library_save_text_file", [](const std::string& p) { return json{{"defaultName", p}, {"content", "x"}}; }},
    };
  }

  /// The reply is `expected` (an error text, or the dialog-cancelled null).
  void expect_refused(const std::string& name, const json& args, const std::string& expected,
                      const std::string& label) {
    Reply r = app->call(name, args);
    // The callers queue no dialog answer for these rows, so a command that asks the user comes
    // back with null and no error.
    if (expected == kDialogCancelled) {
      EXPECT_EQ(r.kind, Reply::Kind::Json) << label << " " << name << ": " << r.body;
      EXPECT_EQ(r.body, "null") << label << " " << name;
    } else {
      EXPECT_TRUE(r.is_error()) << label << " " << name << ": " << r.body;
      EXPECT_EQ(r.body, expected) << label << " " << name;
    }
    // Checked after each call and not once per test, so the label and the command name point at
    // the very call that touched the canary.
    EXPECT_EQ(tree_digest(canary), canary_before) << label << " " << name;
  }

  /// How many project:changed events were sent.
  size_t changes() {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise. The tests expect 0 even though SetUp has
    // opened the project and saved a version.
    for (const auto& e : app->host().events()) n += e.name == "project:changed";
    return n;
  }

  // Asks through the command itself, so a result of just "v1" shows two things: no version was
  // added, and the root is still accepted.
  std::vector<std::string> versions() {
    std::vector<std::string> out;
    for (const auto& v : app->value("project_list_versions", {{"root", root.native()}})) out.push_back(v["message"]);
    return out;
  }
};

TEST_F(Confinement, RelativeRootsAndFilesAsRootsAreRefusedByEveryRootCommand) {
  auto before = tree_snapshot(root);
  auto roots_before = app->app().state<ProjectRoots>()->roots();
  struct Row {
    fs::path cwd;  // the process's working folder while the row runs
    std::string root;
    std::string expected;
  };
  // From their working folders "Paper", "./Paper/", "." and "../Paper" all lead to the open
  // project, so resolving them would let the commands through. The last three rows are absolute
  // and get past that check; they name two files inside the project and a folder that was never
  // opened.
  const Row rows[] = {
      {base, "Paper", kNotAbsolute},
      {base, "./Paper/", kNotAbsolute},
      {root, ".", kNotAbsolute},
      {root, "", kNotAbsolute},
      {canary, "../Paper", kNotAbsolute},
      {base, (root / "main.tex").native(), kNotOpen},
      {base, (root / ".git" / "config").native(), kNotOpen},
      {base, canary.native(), kNotOpen},
  };
  for (const auto& row : rows) {
    // Lives for one row, so each relative root is tried from the folder it was written for.
    testing::ScopedChdir in(row.cwd);
    for (const auto& command : root_commands()) {
      // A copy for each command, because the exception below must not carry over to the next one.
      // The two file rows keep "not open" even for project_open_root; only the canary, being a
      // folder, leads to the dialog.
      std::string expected = row.expected;
      // A folder that is not open is the re-open command's business: it asks the user.
      if (command.name == "project_open_root" && row.root == canary.native()) expected = kDialogCancelled;
      expect_refused(command.name, command.args(row.root), expected, "root \"" + row.root + "\"");
    }
  }
  EXPECT_EQ(tree_snapshot(root), before);
  // A cancelled dialog must leave the list of roots as it was, and so must every refusal.
  EXPECT_EQ(app->app().state<ProjectRoots>()->roots(), roots_before);
  EXPECT_EQ(versions(), std::vector<std::string>{"v1"});
  EXPECT_EQ(changes(), 0u);
}

TEST_F(Confinement, ARootSwappedAfterItWasOpenedIsRefusedByEveryRootCommand) {
  // v1 does not hold this file, so a save that got through would have something to record and
  // would show up as a second version.
  write_file(root / "unsaved.tex", "unsaved edits, on disk only\n");
  auto before = tree_snapshot(root);
  fs::path moved = base / "Paper.moved";
  fs::rename(root, moved);
  // The link takes over the path that was opened: the root's text is unchanged, but it now leads
  // to the canary. A command that went by the text alone would read or write there.
  fs::create_directory_symlink(canary, root);
  for (const auto& command : root_commands()) {
    // The re-open command asks the user to confirm the folder the link leads to.
    std::string expected = command.name == "project_open_root" ? kDialogCancelled : kChanged;
    expect_refused(command.name, command.args(root.native()), expected, "swapped root");
  }
  // Removes the link itself and not the folder behind it. This has to come first, as a folder
  // cannot be renamed onto a link. With the real folder back, versions() below works on the root
  // again without a new project_open.
  fs::remove(root);
  fs::rename(moved, root);
  EXPECT_EQ(tree_snapshot(root), before);
  EXPECT_EQ(versions(), std::vector<std::string>{"v1"});
  EXPECT_EQ(changes(), 0u);
}

TEST_F(Confinement, ANulByteInAnyPathOrNameIsRefusedAtOnce) {
  auto before = tree_snapshot(root);
  // The length is given because a C string would end at its first NUL and leave this empty.
  const std::string nul("\0", 1);
  // The keys that carry a path, a name or a hash.
  const std::set<std::string> path_keys = {"root",     "relPath",    "parent",  "name",        "newName",
                                           "hash",     "path",       "label",   "mainTexPath", "baseDir",
                                           "sourcePath", "paperId", "defaultName"};
  // Both lists go through the same loop, so commands with and without a root must give the same
  // form of message.
  auto commands = root_commands();
  for (const auto& c : other_commands()) commands.push_back(c);
  size_t refused = 0;
  for (const auto& command : commands) {
    // The starting arguments name things that exist: a canary file for the library and
    // dropped-file commands, the root for the rest.
    json args = command.args(command.name.starts_with("library_") || command.name == "host_read_dropped_file"
                                 ? (canary / "secret.pdf").native()
                                 : root.native());
    for (auto& [key, value] : args.items()) {
      // Keys outside the set are left alone. Some hold numbers or lists, such as offset and files,
      // and would fail the string conversion below.
      if (!path_keys.count(key)) continue;
      // A fresh copy for each key leaves exactly one bad value, so the error has to name that key;
      // project_rename, for one, is called three times, for root, relPath and newName.
      json hostile = args;
      // Cut at the NUL, the text would name something real: the root, or a file in the canary.
      hostile[key] = value.get<std::string>() + nul + "/../../canary/passwd";
      std::string expected =
          "invalid args `" + key + "` for command `" + command.name + "`: text contains a NUL character";
      expect_refused(command.name, hostile, expected, "NUL in " + key);
      ++refused;
    }
  }
  // Keeps the loop from passing by skipping: if the argument names drifted away from path_keys,
  // few calls would be made. The commands listed above give 53.
  EXPECT_GE(refused, 40u);
  // Inside a seed list too.
  Reply seed = app->call("project_seed_files",
                         {{"root", root.native()}, {"files", json::array({{{"relPath", "a" + nul + "b"}, {"content", ""}}})}});
  EXPECT_TRUE(seed.is_error());
  // Only the start of the message is fixed here, since the bad text sits inside a list; the next
  // check wants the NUL named somewhere in the rest.
  EXPECT_TRUE(seed.body.starts_with("invalid args `files` for command `project_seed_files`:")) << seed.body;
  EXPECT_NE(seed.body.find("NUL"), std::string::npos) << seed.body;

  EXPECT_EQ(tree_snapshot(root), before);
  // Neither folder may appear, which shows that the calls were refused before a command prepared
  // its place on disk.
  EXPECT_FALSE(fs::exists(base / "manuscripts"));
  EXPECT_FALSE(fs::exists(app_data_dir() / "library"));
  EXPECT_EQ(changes(), 0u);
}

TEST_F(Confinement, SourcesAndBaseFoldersTheUserNeverGaveAreRefused) {
  auto roots_before = app->app().state<ProjectRoots>()->roots();
  // This folder exists and is empty, so the only reason left to refuse it as a base is that the
  // user never chose it.
  fs::create_directories(base / "empty-unlisted");
  // Each row holds a command and pairs of argument and expected message. The absent missing.pdf
  // gets the same text as files that exist, and main.tex shows that lying in an open root does not
  // make a file a permitted source.
  const std::pair<std::string, std::vector<std::pair<std::string, std::string>>> rows[] = {
      {"library_store_pdf",
       {{(canary / "secret.pdf").native(), kSourceNotGiven},
        {(canary / "passwd").native(), kSourceNotGiven},
        {"/etc/passwd", kSourceNotGiven},
        {(root / "main.tex").native(), kSourceNotGiven},
        {"canary/secret.pdf", kSourceNotGiven},
        {(canary / "missing.pdf").native(), kSourceNotGiven}}},
      {"library_read_pdf",
       {{(canary / "secret.pdf").native(), "library store does not exist yet"}, {"/etc/passwd", "library store does not exist yet"}}},
      {"library_read_pdf_range",
       {{(canary / "secret.pdf").native(), "library store does not exist yet"}, {"/etc/passwd", "library store does not exist yet"}}},
      {"library_stat_pdf", {{(canary / "secret.pdf").native(), "library store does not exist yet"}}},
      {"library_translate_pdf", {{(canary / "secret.pdf").native(), "library store does not exist yet"}}},
      {"host_read_dropped_file",
       {{(canary / "passwd").native(), "path was not dropped on the window"},
        {"/etc/passwd", "path was not dropped on the window"}}},
      {"project_create",
       {{canary.native(), kBaseNotChosen},
        {(canary / "sub").native(), kBaseNotChosen},
        {(base / "empty-unlisted").native(), kBaseNotChosen},
        {(base / "not-there").native(), kBaseNotChosen},
        {base.native(), kBaseNotChosen},
        {"/", kBaseNotChosen},
        {"manuscripts", kBaseNotChosen}}},
  };
  auto commands = other_commands();
  for (const auto& [name, cases] : rows) {
    // Looks the command up by name to reuse its argument builder; the assertion stops the test
    // before a mistyped name would dereference end().
    auto command = std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == name; });
    ASSERT_NE(command, commands.end()) << name;
    for (const auto& [path, expected] : cases) expect_refused(name, command->args(path), expected, path);
  }
  // The refused store calls must not have created the library, or the read rows above would have
  // met a different message.
  EXPECT_FALSE(fs::exists(app_data_dir() / "library"));
  EXPECT_FALSE(fs::exists(base / "manuscripts"));
  EXPECT_FALSE(fs::exists(base / "not-there"));
  EXPECT_TRUE(fs::is_empty(base / "empty-unlisted"));
  EXPECT_EQ(app->app().state<ProjectRoots>()->roots(), roots_before);

  // Once the store exists, a read still never leaves it.
  fs::path source = base / "chosen.pdf";
  write_file(source, "%PDF-1.4 chosen");
  // The pick is what permits the source: the dialog answer is queued, library_pick_pdfs returns
  // it, and only then does library_store_pdf accept the path.
  app->host().queue_dialog_answer(json::array({source.native()}));
  EXPECT_EQ(app->value("library_pick_pdfs"), json::array({source.native()}));
  json stored = app->value("library_store_pdf", {{"paperId", "W1"}, {"sourcePath", source.native()}});
  EXPECT_EQ(read_file(stored["path"].get<std::string>()), "%PDF-1.4 chosen");
  // The second path is made a std::string so that both list elements have one type. The message
  // differs from the rows above because the store now exists and the path itself is judged.
  for (const auto& path : {(canary / "secret.pdf").native(), std::string("/etc/passwd")}) {
    expect_refused("library_read_pdf", {{"path", path}}, "path is outside the managed library store", path);
    expect_refused("library_read_pdf_range", {{"path", path}, {"offset", 0}, {"length", 64}},
                   "path is outside the managed library store", path);
    expect_refused("library_stat_pdf", {{"path", path}}, "path is outside the managed library store", path);
  }
  // Picked once is not picked for ever for another file of the same folder.
  expect_refused("library_store_pdf", {{"paperId", "W1"}, {"sourcePath", (base / "other.pdf").native()}},
                 kSourceNotGiven, "a sibling of a picked file");

  // What the user gave is accepted: a dropped file, a chosen base folder, an
  // open root as base folder, and the default.
  write_file(base / "dropped.pdf", "%PDF-1.4 dropped");
  // The drop event has to arrive before the store call, since it is what marks the path as given
  // by the user.
  app->host().deliver_drag_drop({host::DragDropEvent::Kind::Drop, "main", {(base / "dropped.pdf").native()}, 0, 0});
  EXPECT_TRUE(app->value("library_store_pdf", {{"paperId", "W2"}, {"sourcePath", (base / "dropped.pdf").native()}})
                  .is_object());
  fs::create_directories(base / "Chosen");
  app->host().queue_dialog_answer((base / "Chosen").native());
  EXPECT_EQ(app->value("project_choose_base_dir"), (base / "Chosen").native());
  EXPECT_EQ(app->value("project_create", {{"name", "In chosen"}, {"baseDir", (base / "Chosen").native()}})["root"],
            (base / "Chosen" / "In chosen").native());
  // No dialog answer is queued here: the root is accepted as a base folder because it is already
  // open.
  EXPECT_EQ(app->value("project_create", {{"name", "Inside"}, {"baseDir", root.native()}})["root"],
            (root / "Inside").native());
  // This is the folder set in OSKEL_MANUSCRIPTS_DIR. It was checked above to be absent, so the
  // command has to create it along with the project.
  EXPECT_EQ(app->value("project_create", {{"name", "Default"}, {"baseDir", (base / "manuscripts").native()}})["root"],
            (base / "manuscripts" / "Default").native());
  // The chosen base folder is kept with the roots across a restart.
  app.reset();
  // Starts on the same data with no dialog answer queued, so the base folder can be accepted only
  // from what the first run stored.
  launch();
  EXPECT_EQ(app->value("project_create", {{"name", "Again"}, {"baseDir", (base / "Chosen").native()}})["root"],
            (base / "Chosen" / "Again").native());
  // The accepted calls go through value(), which does not look at the canary, so it is compared
  // once more at the end.
  EXPECT_EQ(tree_digest(canary), canary_before);
}

TEST_F(Confinement, NothingInsideARepositorysGitFolderIsChanged) {
  // The link leads into .git under another name, so the repo rows are refused only if the path is
  // resolved and not just read as text.
  fs::create_symlink(".git", root / "repo");
  // On a file system that ignores case this spelling names a .git folder, so the rows expect it to
  // be refused in any case.
  write_file(root / "sub/.GIT/config", "[core]\n");
  // Taken after the link and the extra folder are made, so they belong to the state that must stay
  // the same.
  auto before = tree_snapshot(root);
  const std::pair<std::string, json> calls[] = {
      {"project_write", {{"relPath", ".git/config"}, {"content", "[core]\nhooksPath=/tmp\n"}}},
      {"project_write", {{"relPath", ".git/hooks/pre-commit"}, {"content", "#!/bin/sh\n"}}},
      {"project_write", {{"relPath", "repo/config"}, {"content", "x"}}},
      {"project_write", {{"relPath", "sub/.GIT/config"}, {"content", "x"}}},
      {"project_write_session_file", {{"relPath", ".git/hooks/post-checkout"}, {"content", "#!/bin/sh\n"}}},
      {"project_seed_files", {{"files", json::array({{{"relPath", ".git/hooks/pre-commit"}, {"content", "x"}}})}}},
      {"project_seed_files", {{"files", json::array({{{"relPath", "repo/hooks/pre-push"}, {"content", "x"}}})}}},
      {"project_create_file", {{"parent", ".git/hooks"}, {"name", "pre-commit"}}},
      {"project_create_file", {{"parent", "repo/hooks"}, {"name", "pre-commit"}}},
      {"project_create_folder", {{"parent", ".git"}, {"name", "hooks2"}}},
      {"project_rename", {{"relPath", ".git/config"}, {"newName", "config.old"}}},
      {"project_rename", {{"relPath", ".git"}, {"newName", "git-moved"}}},
      {"project_trash", {{"relPath", ".git"}}},
      {"project_trash", {{"relPath", ".git/config"}}},
      {"project_trash", {{"relPath", "sub/.GIT"}}},
  };
  // Copies each pair, because the table is const and the root has still to be added to the
  // arguments.
  for (auto [name, args] : calls) {
    args["root"] = root.native();
    expect_refused(name, args, kGitInside, args.dump());
  }
  EXPECT_EQ(tree_snapshot(root), before);
  EXPECT_EQ(read_file(root / ".git/config"), "[core]\n");
  EXPECT_EQ(changes(), 0u);
  // Reading is not changing, and a name that only begins so is an ordinary file.
  EXPECT_EQ(app->value("project_read", {{"root", root.native()}, {"relPath", ".git/config"}}), "[core]\n");
  EXPECT_EQ(app->value("project_write", {{"root", root.native()}, {"relPath", ".gitignore"}, {"content", "*.aux\n"}}),
            nullptr);
}

TEST_F(Confinement, AFileIsNeverAddedAsARoot) {
  // The same handle is read before and after the calls, so a file that slipped in as a root would
  // show in the last comparison.
  auto roots = app->app().state<ProjectRoots>();
  auto before = roots->roots();
  app->host().queue_dialog_answer((root / "main.tex").native());
  // The expected text comes from the same error helper, so the row does not depend on how the
  // platform words ENOTDIR.
  expect_refused("project_open", json::object(), "cannot open folder: " + os_error_text(ENOTDIR), "file picked");
  app->host().queue_dialog_answer((canary / "passwd").native());
  expect_refused("project_choose_base_dir", json::object(), "cannot open folder: " + os_error_text(ENOTDIR),
                 "file picked as base");
  // Unlike a folder that is not open, a file does not lead to the dialog: the reply is an error
  // and not null.
  expect_refused("project_open_root", {{"root", (canary / "passwd").native()}}, kNotOpen, "file as root");
  EXPECT_EQ(roots->roots(), before);
  // Only the opening in the set-up reached the engine.
  EXPECT_EQ(testing::engine_requests(app_data_dir() / "engine" / "requests.jsonl", "/v1/fs/authorize").size(), 1u);
}

TEST_F(Confinement, ArgumentsNestedTooDeeplyAreRefusedByEveryCommand) {
  auto before = tree_snapshot(root);
  // The brackets are balanced, so the payload is valid JSON and depth is the only ground for
  // refusal; 100,000 levels lie far beyond the limit of 256.
  std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  auto names = app->table().names();
  // Pins the size of the table, so the loop cannot pass on an empty list and a newly added command
  // makes this line fail until the number is updated.
  ASSERT_EQ(names.size(), 40u);
  for (const auto& name : names) {
    // "junk" is not an argument in any of the rows above; it shows that depth is judged even under
    // a key the command does not ask for.
    for (const char* key : {"root", "path", "junk"}) {
      std::string payload = "{\"" + std::string(key) + "\":" + deep + "}";
      // Sent as raw text, so the command layer's own parsing meets the nesting and the test never
      // has to build such a value.
      Reply r = app->call_text(name, payload);
      EXPECT_TRUE(r.is_error()) << name;
      EXPECT_EQ(r.body, "invalid command payload: nested deeper than 256 levels") << name;
    }
  }
  EXPECT_EQ(tree_snapshot(root), before);
  EXPECT_EQ(tree_digest(canary), canary_before);
  // The process is still whole and answers.
  EXPECT_EQ(app->value("project_read", {{"root", root.native()}, {"relPath", "main.tex"}}), read_file(root / "main.tex"));
}

}  // namespace
}  // namespace oskel
