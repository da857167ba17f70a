// The local project commands through the real dispatcher, on real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "lib/paths.hpp"
#include "lib/text.hpp"
#include "project/build_key.hpp"
#include "project/roots.hpp"
#include "support/test_app.hpp"

namespace oskel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::tree_snapshot;

// Each test gets a new fixture holding an authorized project folder, two folders that were never
// authorized, and a fake host that records events and calls. Tests go through the dispatcher by
// command name, then compare the reply, the disk and the host's record.
class ProjectLocal : public ::testing::Test {
 protected:
  // Declared before app, so it is built first and destroyed last; the app never outlives its
  // environment.
  testing::TestEnv env;
  testing::TestApp app;
  std::shared_ptr<ProjectRoots> roots;
  fs::path base, root, sibling, outside, trash;

  void SetUp() override {
    // Canonical from the start, because commands such as project_reveal report resolved paths and
    // the tests compare them as text. A temporary folder reached through a link would otherwise
    // give mismatches.
    base = *canonical_path(env.root()) / "work";
    root = base / "Paper";
    // The name starts with the root's own name, so a containment check on bare text would take
    // Paper2 for something inside Paper.
    sibling = base / "Paper2";
    // Exists on disk but is not authorized, so it serves both as a target for escapes and as a
    // root that must be answered with "project root is not open".
    outside = base / "outside";
    trash = env.root() / "trash";
    for (const auto& d : {root, sibling, outside}) fs::create_directories(d);
    std::ofstream(sibling / "x") << "sibling";
    std::ofstream(outside / "secret.txt") << "secret";
    roots = ProjectRoots::load();
    app.app().manage(roots);
    // Only this folder is opened. Sibling and outside stay closed for every test in the fixture.
    roots->authorize(root);
    // Only the location is set here and the folder is not created, so a test can read its absence
    // as proof that nothing was moved to the trash.
    app.host().set_trash_dir(trash);
  }

  Reply call(const std::string& name, json args) { return app.call(name, args); }
  // Parses the payloads in the order the host recorded them. Use this where key order does not
  // matter, since parsed objects compare by content.
  std::vector<json> changed_events() {
    std::vector<json> out;
    for (const auto& e : app.host().events())
      if (e.name == "project:changed") out.push_back(json::parse(e.payload));
    return out;
  }
  // Returns the payload text untouched, for checks on the exact bytes sent, such as key order and
  // a root with its trailing slash.
  std::vector<std::string> changed_payloads() {
    std::vector<std::string> out;
    for (const auto& e : app.host().events())
      if (e.name == "project:changed") out.push_back(e.payload);
    return out;
  }
};

// Compares the whole message, not a part of it, so a change of wording fails the test. The label
// tells loop cases apart, and the checks are non-fatal, so later cases still run.
void expect_error(const Reply& r, const std::string& text, const std::string& label = "") {
  EXPECT_EQ(r.kind, Reply::Kind::Error) << label << ": " << r.body;
  EXPECT_EQ(r.body, text) << label;
}

TEST_F(ProjectLocal, SeedWritesMissingFilesOnceWithOneEventEach) {
  // The two accepted record shapes side by side: an object with relPath and content, and a
  // two-element array of path and content.
  json files = {{{"relPath", "main.tex"}, {"content", "\\documentclass{article}"}},
                json::array({"sections/introduction.tex", "intro"})};
  std::string root_text = root.native() + "/";  // echoed as received
  // The result lists only the files really written, in the order given. The sections folder does
  // not exist yet, so seeding also has to make parents.
  EXPECT_EQ(app.value("project_seed_files", {{"root", root_text}, {"files", files}}),
            json({"main.tex", "sections/introduction.tex"}));
  EXPECT_EQ(read_file(root / "main.tex"), "\\documentclass{article}");
  EXPECT_EQ(read_file(root / "sections" / "introduction.tex"), "intro");
  auto payloads = changed_payloads();
  ASSERT_EQ(payloads.size(), 2u);
  // Compared as text to pin the key order and to show that each event carries one path, not the
  // whole batch.
  EXPECT_EQ(payloads[0], R"({"paths":["main.tex"],"reason":"project-file-create","root":")" + root_text + "\"}");
  EXPECT_EQ(json::parse(payloads[1])["paths"], json({"sections/introduction.tex"}));
  struct stat st;
  ASSERT_EQ(::stat((root / "main.tex").c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and put straight back.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // New files get the ordinary default mode and not a private one: with a mask of 022 this expects
  // 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // Again: nothing is overwritten, nothing announced.
  std::ofstream(root / "main.tex") << "edited";
  // An empty array, not an error, is the answer when every file is already there.
  EXPECT_EQ(app.value("project_seed_files", {{"root", root_text}, {"files", files}}), json::array());
  EXPECT_EQ(read_file(root / "main.tex"), "edited");
  EXPECT_EQ(changed_payloads().size(), 2u);

  // A folder in the way is skipped; an absolute path stops the list after the first file.
  json mixed = {{{"relPath", "sections"}, {"content", "x"}},
                {{"relPath", "a.tex"}, {"content", "a"}},
                {{"relPath", (outside / "b.tex").native()}, {"content", "b"}},
                {{"relPath", "c.tex"}, {"content", "c"}}};
  // Files are handled one by one with no rollback: a.tex stays on disk although the reply is an
  // error, and c.tex after the bad path is never reached.
  expect_error(call("project_seed_files", {{"root", root.native()}, {"files", mixed}}), "path escapes the project root");
  EXPECT_EQ(read_file(root / "a.tex"), "a");
  EXPECT_FALSE(fs::exists(root / "c.tex"));
  EXPECT_FALSE(fs::exists(outside / "b.tex"));
  // The two earlier events plus one for a.tex. The skipped folder and the refused path add none.
  EXPECT_EQ(changed_payloads().size(), 3u);
}

TEST_F(ProjectLocal, SeedFileRecordsAreChecked) {
  // In order: an array record without content, an object without content, a relPath that is a
  // number, a bare string as record, and a single record not wrapped in a list.
  const json bad[] = {json::array({json::array({"a.tex"})}), json::array({{{"relPath", "a.tex"}}}),
                      json::array({{{"relPath", 1}, {"content", "x"}}}), json::array({"a.tex"}),
                      json({{"relPath", "a.tex"}, {"content", "x"}})};
  for (const auto& files : bad) {
    Reply r = call("project_seed_files", {{"root", root.native()}, {"files", files}});
    EXPECT_TRUE(r.is_error()) << files.dump();
    // Only the start is fixed, because the rest of the message depends on which record was bad.
    EXPECT_TRUE(r.body.starts_with("invalid args `files` for command `project_seed_files`: ")) << r.body;
  }
  // Several of the records name a usable a.tex, so an empty root shows that the list is checked
  // before any file is written.
  EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(ProjectLocal, CreateFileAndFolder) {
  // The name is cleaned before use: outer spaces go, and so do the colon and the question mark.
  // The reply gives the name really used, so callers must take it from there.
  EXPECT_EQ(app.value("project_create_file", {{"root", root.native()}, {"parent", ""}, {"name", "  my:notes?.tex "}}),
            "mynotes.tex");
  EXPECT_TRUE(fs::is_regular_file(root / "mynotes.tex"));
  EXPECT_EQ(fs::file_size(root / "mynotes.tex"), 0u);
  std::ofstream(root / "mynotes.tex") << "keep";
  // The file now has content, so a create that truncated an existing file would show up in the
  // check below.
  expect_error(call("project_create_file", {{"root", root.native()}, {"parent", ""}, {"name", "mynotes.tex"}}),
               "A file named \"mynotes.tex\" already exists");
  EXPECT_EQ(read_file(root / "mynotes.tex"), "keep");

  fs::create_directories(root / "b");
  // No folder "a" exists, so the ".." has to be worked out on the text. Asking the file system to
  // walk "a/.." would fail.
  EXPECT_EQ(app.value("project_create_file", {{"root", root.native()}, {"parent", "a/../b"}, {"name", "x.tex"}}),
            "b/x.tex");
  // Missing parent folders are made along the way, and the reply is relative to the root, not to
  // the parent.
  EXPECT_EQ(app.value("project_create_file", {{"root", root.native()}, {"parent", "c/d"}, {"name", "y.tex"}}),
            "c/d/y.tex");
  EXPECT_TRUE(fs::is_regular_file(root / "c" / "d" / "y.tex"));

  EXPECT_EQ(app.value("project_create_folder", {{"root", root.native()}, {"parent", "b"}, {"name", "figs"}}), "b/figs");
  EXPECT_TRUE(fs::is_directory(root / "b" / "figs"));
  // The entry in the way is a file, yet the message says folder: the wording follows what was
  // asked for, not what is there.
  expect_error(call("project_create_folder", {{"root", root.native()}, {"parent", ""}, {"name", "mynotes.tex"}}),
               "A folder named \"mynotes.tex\" already exists");
  // A dangling link occupies the name: nothing is made at its target.
  fs::create_symlink(outside / "made-through-link", root / "dangling");
  // The link's target does not exist, so a check that follows links would call the name free. The
  // name must be tested without following.
  expect_error(call("project_create_folder", {{"root", root.native()}, {"parent", ""}, {"name", "dangling"}}),
               "A folder named \"dangling\" already exists");
  expect_error(call("project_create_file", {{"root", root.native()}, {"parent", ""}, {"name", "dangling"}}),
               "A file named \"dangling\" already exists");
  EXPECT_FALSE(fs::exists(outside / "made-through-link"));

  auto events = changed_events();
  // One event for each successful create. The refused calls add none, and neither do the parents c
  // and c/d made for y.tex.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], json({{"paths", {"mynotes.tex"}}, {"reason", "project-file-create"}, {"root", root.native()}}));
  EXPECT_EQ(events[3], json({{"paths", {"b/figs"}}, {"reason", "project-folder-create"}, {"root", root.native()}}));

  // Names cut to what one path segment holds: 80 four-byte letters would be 320 bytes.
  std::string letters;
  for (int i = 0; i < 80; ++i) letters += "\xf0\x9f\x93\x84";
  auto made = app.value("project_create_file", {{"root", root.native()}, {"parent", ""}, {"name", letters}});
  // 63 letters of 4 bytes are 252; a 64th would make 256, over the usual limit of 255 bytes for a
  // name. The cut falls between letters, never inside one, so the name stays valid UTF-8.
  EXPECT_EQ(made.get<std::string>().size(), 252u);
  EXPECT_TRUE(fs::is_regular_file(root / made.get<std::string>()));
  // The one-byte prefix shifts every letter boundary, so a cut at a fixed multiple of four would
  // split a letter.
  auto folder = app.value("project_create_folder", {{"root", root.native()}, {"parent", ""}, {"name", "x" + letters}});
  EXPECT_TRUE(fs::is_directory(root / folder.get<std::string>()));

  // The name is judged before the root.
  expect_error(call("project_create_file", {{"root", "/nope"}, {"parent", ""}, {"name", " .. "}}), "Enter a valid file name");
  expect_error(call("project_create_folder", {{"root", "/nope"}, {"parent", ""}, {"name", ""}}),
               "Enter a valid folder name");
  // Cleaning leaves nothing of "?", so this counts as an empty name.
  expect_error(call("project_rename", {{"root", "/nope"}, {"relPath", "x"}, {"newName", "?"}}), "Enter a valid name");
  // The same bad root with a usable name now gives the root error, which shows that the errors
  // above came from the name.
  expect_error(call("project_create_file", {{"root", "/nope"}, {"parent", ""}, {"name", "a"}}), "project root is not open");
}

TEST_F(ProjectLocal, RenameStaysInItsFolderAndNeverReplaces) {
  fs::create_directories(root / "sections");
  std::ofstream(root / "sections" / "intro.tex") << "intro";
  std::ofstream(root / "sections" / "other.tex") << "other";
  // Renaming to the current name succeeds and returns the path, but touches nothing and sends no
  // event. It must not fail with "already exists" on the entry itself.
  EXPECT_EQ(app.value("project_rename", {{"root", root.native()}, {"relPath", "sections/intro.tex"}, {"newName", "intro.tex"}}),
            "sections/intro.tex");
  EXPECT_TRUE(changed_events().empty());
  EXPECT_EQ(app.value("project_rename",
                      {{"root", root.native()}, {"relPath", "sections/intro.tex"}, {"newName", "Introduction.tex"}}),
            "sections/Introduction.tex");
  // Both paths go into one event, the old one first, so a listener can tell what became of what.
  EXPECT_EQ(changed_events().back(), json({{"paths", {"sections/intro.tex", "sections/Introduction.tex"}},
                                           {"reason", "project-rename"},
                                           {"root", root.native()}}));
  // The new name cannot carry a path: "../x" is reduced to "x" and the file stays in sections.
  EXPECT_EQ(app.value("project_rename", {{"root", root.native()}, {"relPath", "sections/Introduction.tex"}, {"newName", "../x"}}),
            "sections/x");
  // A plain rename call would silently replace other.tex, so both files are read back below to
  // show that neither lost its content.
  expect_error(call("project_rename", {{"root", root.native()}, {"relPath", "sections/x"}, {"newName", "other.tex"}}),
               "A file or folder named \"other.tex\" already exists");
  EXPECT_EQ(read_file(root / "sections" / "other.tex"), "other");
  EXPECT_EQ(read_file(root / "sections" / "x"), "intro");
  expect_error(call("project_rename", {{"root", root.native()}, {"relPath", "nope.tex"}, {"newName", "a"}}), "file not found");

  // A link is renamed itself; its target stays where it is.
  fs::create_symlink("sections/other.tex", root / "alias.tex");
  // Resolving relPath fully would rename sections/other.tex instead of the link that was named.
  EXPECT_EQ(app.value("project_rename", {{"root", root.native()}, {"relPath", "alias.tex"}, {"newName", "alias2.tex"}}),
            "alias2.tex");
  EXPECT_TRUE(fs::is_symlink(root / "alias2.tex"));
  EXPECT_EQ(read_file(root / "sections" / "other.tex"), "other");
  // A dangling link at the target is not replaced.
  fs::create_symlink(outside / "nowhere", root / "taken");
  // The link leads nowhere, so a check that follows it would see a free name and let the rename
  // replace it.
  expect_error(call("project_rename", {{"root", root.native()}, {"relPath", "alias2.tex"}, {"newName", "taken"}}),
               "A file or folder named \"taken\" already exists");
  EXPECT_TRUE(fs::is_symlink(root / "taken"));
}

TEST_F(ProjectLocal, TrashMovesTheEntryItself) {
  fs::create_directories(root / "figs");
  std::ofstream(root / "figs" / "a.png") << "png";
  std::ofstream(root / "main.tex") << "main";
  fs::create_symlink("main.tex", root / "alias.tex");
  EXPECT_EQ(app.value("project_trash", {{"root", root.native()}, {"relPath", "alias.tex"}}), nullptr);
  // symlink_status looks at the link itself. Plain exists would follow it, and would also say
  // false for a link left behind after its target had gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "alias.tex")));
  EXPECT_EQ(read_file(root / "main.tex"), "main");
  // The link's relative target does not resolve from the trash folder, but is_symlink does not
  // need it to.
  EXPECT_TRUE(fs::is_symlink(trash / "alias.tex"));
  EXPECT_EQ(app.value("project_trash", {{"root", root.native()}, {"relPath", "figs"}}), nullptr);
  EXPECT_EQ(read_file(trash / "figs" / "a.png"), "png");
  auto events = changed_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], json({{"paths", {"figs"}}, {"reason", "project-trash"}, {"root", root.native()}}));

  // Four spellings of the root itself. "figs/.." still counts although figs has just been trashed,
  // and "../Paper" leaves the root and comes back to it.
  for (const char* rel : {"", ".", "figs/..", "../Paper"})
    expect_error(call("project_trash", {{"root", root.native()}, {"relPath", rel}}),
                 "cannot move the project root to the trash", rel);
  expect_error(call("project_trash", {{"root", root.native()}, {"relPath", "gone.tex"}}), "file not found");
  EXPECT_TRUE(fs::is_directory(root));
  // Still the two events from the successful moves; refused calls announce nothing.
  EXPECT_EQ(changed_events().size(), 2u);
}

TEST_F(ProjectLocal, Reveal) {
  std::ofstream(root / "main.tex") << "x";
  fs::create_symlink(root / "main.tex", base / "link-to-main");
  // The host records calls as text, so the seven characters of "reveal " are cut off to leave the
  // path.
  auto reveals = [&] {
    std::vector<std::string> out;
    for (const auto& c : app.host().calls())
      if (c.starts_with("reveal ")) out.push_back(c.substr(7));
    return out;
  };
  // The reply is null for every path, shown or not, so only the host's record tells them apart.
  // The outside file, the missing one and the empty path are dropped without an error.
  for (const auto& p : {(root / "main.tex").native(), root.native(), (base / "link-to-main").native(),
                        (outside / "secret.txt").native(), (root / "missing").native(), std::string()})
    EXPECT_EQ(app.value("project_reveal", {{"path", p}}), nullptr) << p;
  // The link lies outside the root but leads into it, so it is accepted, and the host gets the
  // resolved file, not the link.
  EXPECT_EQ(reveals(), (std::vector<std::string>{(root / "main.tex").native(), root.native(), (root / "main.tex").native()}));

  // An empty relPath means the root itself.
  EXPECT_EQ(app.value("project_reveal_path", {{"root", root.native()}, {"relPath", ""}}), nullptr);
  EXPECT_EQ(reveals().back(), root.native());
  // Unlike project_reveal, this command names a root and reports what went wrong.
  expect_error(call("project_reveal_path", {{"root", root.native()}, {"relPath", "missing"}}), "file not found");
  expect_error(call("project_reveal_path", {{"root", root.native()}, {"relPath", "/etc"}}), "path escapes the project root");
  expect_error(call("project_reveal_path", {{"root", outside.native()}, {"relPath", ""}}), "project root is not open");
  // Three from project_reveal and one from the empty relPath; the three errors never reached the
  // host.
  EXPECT_EQ(reveals().size(), 4u);
}

// Settings shows the manuscripts folder: the default one (made when missing) and
// one the user picked; any other folder outside the roots stays unshown.
TEST_F(ProjectLocal, RevealManuscriptsFolder) {
  testing::ScopedEnv manuscripts{"OSKEL_MANUSCRIPTS_DIR", (base / "manuscripts").native()};
  fs::create_directories(base / "Chosen");
  auto reveals = [&] {
    std::vector<std::string> out;
    for (const auto& c : app.host().calls())
      if (c.starts_with("reveal ")) out.push_back(c.substr(7));
    return out;
  };
  // The folder exists but has not been picked yet. The same call succeeds further down, so the
  // pick is what makes the difference.
  EXPECT_EQ(app.value("project_reveal", {{"path", (base / "Chosen").native()}}), nullptr);
  EXPECT_TRUE(reveals().empty());
  EXPECT_EQ(app.value("project_reveal", {{"path", (base / "manuscripts").native()}}), nullptr);
  EXPECT_TRUE(fs::is_directory(base / "manuscripts"));
  // The answer must be queued before the command opens the dialog that takes it.
  app.host().queue_dialog_answer((base / "Chosen").native());
  EXPECT_EQ(app.value("project_choose_base_dir"), (base / "Chosen").native());
  EXPECT_EQ(app.value("project_reveal", {{"path", (base / "Chosen").native()}}), nullptr);
  // Starts with the picked folder's text but resolves to its parent, which was not picked, so it
  // stays unshown.
  EXPECT_EQ(app.value("project_reveal", {{"path", (base / "Chosen" / "..").native()}}), nullptr);
  EXPECT_EQ(reveals(), (std::vector<std::string>{(base / "manuscripts").native(), (base / "Chosen").native()}));
}

TEST_F(ProjectLocal, SshHosts) {
  fs::create_directories(env.home() / ".ssh");
  auto write = [&](const std::string& text) { std::ofstream(env.home() / ".ssh" / "config", std::ios::binary) << text; };
  // Names count only after "Host" or "host" and a space, indented or not. Patterns with * or ? and
  // negated names are left out while their neighbours stay, so "eps?x zeta" gives zeta. The second
  // alpha adds nothing, and the last line has no line break.
  const std::string lf =
      "Host alpha beta\n  host gamma\nHost *\nHost !blocked delta\nHost alpha\n"
      "HOST no1\nHost\tno2\nHost=no3\nHostName no4\n# Host no5\nHost  eps?x zeta";
  write(lf);
  // In order of first appearance, not sorted.
  json expect = {"alpha", "beta", "gamma", "delta", "zeta"};
  EXPECT_EQ(app.value("project_ssh_hosts"), expect);
  std::string crlf;
  // With Windows line endings the last name on a line, such as beta, must not keep the carriage
  // return.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  write(crlf);
  EXPECT_EQ(app.value("project_ssh_hosts"), expect);
  // The byte 0xff is never valid in UTF-8. One such byte empties the whole list, even though "Host
  // ok" comes before it.
  write("Host ok\n\xff\n");
  EXPECT_EQ(app.value("project_ssh_hosts"), json::array());

  write("Host h1\n");
  fs::create_directories(env.root() / "profile" / ".ssh");
  std::ofstream(env.root() / "profile" / ".ssh" / "config") << "Host p1\n";
  // The two configs hold different names, so the reply shows which folder was read: without HOME,
  // the one in USERPROFILE.
  setenv("USERPROFILE", (env.root() / "profile").c_str(), 1);
  unsetenv("HOME");
  EXPECT_EQ(app.value("project_ssh_hosts"), json({"p1"}));
  unsetenv("USERPROFILE");
  // With neither variable set there is no place to look, which gives an empty list and no error.
  EXPECT_EQ(app.value("project_ssh_hosts"), json::array());
}

TEST_F(ProjectLocal, ReadSynctex) {
  // Puts a file where a build would leave it, in a folder keyed by root text and relative path.
  // The content is plain "z" bytes, not real gzip data, because the command passes the bytes on
  // without unpacking them.
  auto put = [&](const std::string& root_text, const std::string& rel, const std::string& stem, size_t size) {
    fs::path dir = app_data_dir() / "latex-builds" / build_key(root_text, rel);
    fs::create_directories(dir);
    std::ofstream out(dir / (stem + ".synctex.gz"), std::ios::binary);
    std::string chunk(1 << 20, 'z');
    // Written in pieces of up to 1 MiB. For 30,000,000 bytes that is 28 full pieces and a last one
    // of 639,872.
    for (size_t left = size; left > 0;) {
      size_t n = std::min(left, chunk.size());
      out.write(chunk.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    return dir / (stem + ".synctex.gz");
  };
  fs::path file = put(root.native(), "chapters/paper.tex", "paper", 5);
  // Access time first, then modification time. The nanoseconds go beyond a whole millisecond to
  // show what happens to the remainder.
  struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  Reply r = call("project_read_synctex", {{"root", root.native()}, {"relPath", "chapters/paper.tex"}});
  // Five "z" bytes encode to eight characters with one padding sign. 123456789 ns is cut to 123
  // ms, and the raw text shows that the time is sent as a floating-point number.
  EXPECT_EQ(r.body, R"({"gzBase64":"enp6eno=","mtimeMs":1700000000123.0})");

  // The text the compile used keys the folder: a trailing "/" is another build.
  EXPECT_EQ(app.value("project_read_synctex", {{"root", root.native() + "/"}, {"relPath", "chapters/paper.tex"}}), nullptr);
  EXPECT_EQ(app.value("project_read_synctex", {{"root", root.native()}, {"relPath", "never.tex"}}), nullptr);

  // The largest size still returned. Base64 turns 3 bytes into 4 characters, so 30,000,000 bytes
  // become exactly 40,000,000.
  put(root.native(), "big.tex", "big", 30'000'000);
  json big = app.value("project_read_synctex", {{"root", root.native()}, {"relPath", "big.tex"}});
  ASSERT_TRUE(big.is_object());
  EXPECT_EQ(big["gzBase64"].get<std::string>().size(), 40'000'000u);
  // One byte more gives null, the same answer as for a build that does not exist.
  put(root.native(), "bigger.tex", "bigger", 30'000'001);
  EXPECT_EQ(app.value("project_read_synctex", {{"root", root.native()}, {"relPath", "bigger.tex"}}), nullptr);

  // The build file is really there, so the error can only come from the root not being open.
  put(outside.native(), "main.tex", "main", 3);
  expect_error(call("project_read_synctex", {{"root", outside.native()}, {"relPath", "main.tex"}}),
               "project root is not open");
}

// Hostile paths against every local command that takes one. Nothing outside
// the root may be created, changed, renamed or trashed.
TEST_F(ProjectLocal, AdversarialPathsNeverEscape) {
  fs::create_directories(root / "sections");
  std::ofstream(root / "main.tex") << "main";
  fs::create_symlink(outside / "secret.txt", root / "link-file-out");
  fs::create_symlink(outside, root / "link-dir-out");
  fs::create_symlink(outside / "nowhere.tex", root / "dangling-out");
  // Points to itself, so any attempt to follow it fails instead of ending somewhere.
  fs::create_symlink(root / "loop", root / "loop");
  fs::create_directories(root / "swapped");
  fs::remove(root / "swapped");
  fs::create_symlink(outside, root / "swapped");  // a folder replaced by a link leading out

  // Climbing paths, absolute ones, lengths around 4096 bytes, and links that lead out, dangle or
  // loop. The string with a zero byte needs its explicit length; without it the text would end at
  // "main.tex" and the climbing part would be lost.
  const std::string hostile[] = {
      "..",
      "../Paper2/x",
      "../outside/secret.txt",
      "sections/../../outside/secret.txt",
      (outside / "secret.txt").native(),
      "/",
      std::string(4096, 'a'),
      std::string(4097, 'a'),
      std::string(4095, '.') + "/..",
      std::string("main.tex\0/../../outside/secret.txt", 35),
      "link-file-out",
      "link-dir-out",
      "link-dir-out/secret.txt",
      "link-dir-out/new.tex",
      "dangling-out",
      "loop",
      "loop/x",
      "swapped/secret.txt",
      "swapped/new/deeper.tex",
  };
  // Taken after the links are set up and before the first command, so any later difference comes
  // from a command.
  auto outside_before = tree_snapshot(outside);
  auto sibling_before = tree_snapshot(sibling);

  for (const auto& rel : hostile) {
    // Shortened so that a failure on a 4096-byte path stays readable.
    std::string label = rel.substr(0, 50);
    // The same text is tried in each role: as the file to seed, as the parent of something new,
    // and as the entry to act on. For project_reveal it is joined to the root, and an absolute
    // path replaces the root in that join.
    std::vector<std::pair<std::string, json>> calls = {
        {"project_seed_files", {{"root", root.native()}, {"files", {{{"relPath", rel}, {"content", "pwned"}}}}}},
        {"project_create_file", {{"root", root.native()}, {"parent", rel}, {"name", "pwned.tex"}}},
        {"project_create_folder", {{"root", root.native()}, {"parent", rel}, {"name", "pwned"}}},
        {"project_rename", {{"root", root.native()}, {"relPath", rel}, {"newName", "pwned"}}},
        {"project_trash", {{"root", root.native()}, {"relPath", rel}}},
        {"project_reveal_path", {{"root", root.native()}, {"relPath", rel}}},
        {"project_reveal", {{"path", (root / rel).native()}}},
    };
    // Nothing is reset between calls, so whatever an accepted call makes inside the root is there
    // for the next ones.
    for (const auto& [name, args] : calls) {
      Reply r = call(name, args);
      if (!r.is_error()) {
        // Accepted only when the path stayed inside the root.
        if (name == "project_create_file" || name == "project_create_folder") {
          std::string made = json::parse(r.body).get<std::string>();
          // The reported path is looked up without following links, so the entry itself has to be
          // there under the root.
          EXPECT_TRUE(fs::exists(fs::symlink_status(root / made))) << name << " " << label << " -> " << made;
        }
      }
      // Checked after every call and not once at the end, so a failure names the command and the
      // path that caused it.
      EXPECT_EQ(tree_snapshot(outside), outside_before) << name << " with " << label;
      EXPECT_EQ(tree_snapshot(sibling), sibling_before) << name << " with " << label;
      EXPECT_FALSE(fs::exists(trash)) << name << " with " << label;
    }
  }
  for (const auto& c : app.host().calls())
    if (c.starts_with("reveal ")) EXPECT_TRUE(c.substr(7).starts_with(root.native())) << c;
  // Both links lead out of the root, and both are still in place: rename and trash refused them
  // too, though moving only the link would not have touched its target.
  EXPECT_TRUE(fs::is_symlink(root / "link-file-out"));
  EXPECT_TRUE(fs::is_symlink(root / "swapped"));
  EXPECT_EQ(read_file(root / "main.tex"), "main");
}

TEST_F(ProjectLocal, WrongArgumentTypesAreRefusedBeforeAnything) {
  // Each case has one bad argument among otherwise usable ones. For project_trash it is the
  // spelling: "relpath" does not match "relPath", so the argument counts as missing.
  const std::pair<std::string, json> cases[] = {
      {"project_seed_files", {{"root", 1}, {"files", json::array()}}},
      {"project_seed_files", {{"root", root.native()}, {"files", "main.tex"}}},
      {"project_create_file", {{"root", root.native()}, {"parent", nullptr}, {"name", "a"}}},
      {"project_create_folder", {{"root", root.native()}, {"parent", ""}, {"name", json::array()}}},
      {"project_rename", {{"root", root.native()}, {"relPath", 3}, {"newName", "a"}}},
      {"project_trash", {{"root", root.native()}, {"relpath", ""}}},
      {"project_reveal", {{"path", false}}},
      {"project_reveal_path", {{"root", root.native()}, {"relPath", json::object()}}},
      {"project_read_synctex", {{"root", root.native()}, {"relPath", 1.5}}},
  };
  for (const auto& [name, args] : cases) {
    Reply r = call(name, args);
    EXPECT_TRUE(r.is_error()) << name;
    EXPECT_TRUE(r.body.starts_with("invalid args `")) << name << ": " << r.body;
  }
  // An empty root and no events show that arguments are checked before a command does any work.
  EXPECT_TRUE(fs::is_empty(root));
  EXPECT_TRUE(app.host().events().empty());
}

}  // namespace
}  // namespace oskel
