/*
 * Checks the stored list of opened project folders: what loading keeps from the file, what
 * authorising writes back, and which paths are then accepted. ProjectRoots::load reads the JSON
 * file in the data folder, authorize and add_base_dir rewrite it, and require_opened returns the
 * canonical root or a refusal. Several tests load a second object from the same file to show that
 * a change reached the disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "lib/paths.hpp"
#include "project/roots.hpp"
#include "support/test_app.hpp"

namespace oskel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class ProjectRootsTest : public ::testing::Test {
 protected:
  testing::TestEnv env;
  // Members are built in the order they are declared: env must exist before the paths below are
  // worked out.
  fs::path base = *canonical_path(env.root());
  fs::path file = app_data_dir() / "project-roots.json";
  fs::path paper = base / "Paper";
  fs::path thesis = base / "Thesis";
  void SetUp() override {
    fs::create_directories(paper);
    fs::create_directories(thesis);
  }
  void write(const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
};

TEST_F(ProjectRootsTest, UnusableFilesGiveAnEmptyList) {
  // Each text fails in its own way: nothing, an object, a bare string, an unclosed array, text
  // after the array, and a byte that is not UTF-8. Load must neither throw nor yield part of a
  // list.
  const std::string texts[] = {"", "{}", "\"" + paper.native() + "\"", "[\"" + paper.native() + "\"", "[] x",
                               "[\"\xff\"]"};
  for (const auto& text : texts) {
    write(text);
    EXPECT_TRUE(ProjectRoots::load()->roots().empty()) << text;
  }
  fs::remove(file);
  EXPECT_TRUE(ProjectRoots::load()->roots().empty());
}

TEST_F(ProjectRootsTest, LoadKeepsExistingCanonicalFoldersOnly) {
  fs::create_symlink(paper, base / "PaperLink");
  // Eight entries leave two roots: blanks, values that are not strings and missing folders are
  // dropped, and the link to Paper is resolved and found to repeat it.
  json list = {"  ", 3, nullptr, (base / "gone").native(), paper.native(), (base / "PaperLink").native(),
               " " + thesis.native(), (base / "." / "Thesis" / ".." / "Thesis").native()};
  write(list.dump());
  auto roots = ProjectRoots::load();
  ASSERT_EQ(roots->roots().size(), 2u);
  EXPECT_EQ(roots->roots()[0], paper);
  EXPECT_EQ(roots->roots()[1], thesis);
  // The file is rewritten only by the next authorisation, without the dropped entries.
  EXPECT_EQ(json::parse(read_file(file)).size(), list.size());
  roots->authorize(paper);
  EXPECT_EQ(read_file(file), json({paper.native(), thesis.native()}).dump());
}

TEST_F(ProjectRootsTest, AuthorizeWritesCompactJsonAndSurvivesReload) {
  fs::path odd = base / "Odd \"quoted\" \\ é";
  fs::create_directories(odd);
  auto roots = ProjectRoots::load();
  roots->authorize(paper);
  EXPECT_EQ(read_file(file), "[\"" + paper.native() + "\"]");
  roots->authorize(odd);
  roots->authorize(paper);  // present already: rewritten, not duplicated
  std::string text = read_file(file);
  // Quotes and backslashes are escaped while é stays as UTF-8, and the roots keep the order of
  // their first authorisation.
  EXPECT_EQ(text, "[\"" + paper.native() + "\",\"" + base.native() + "/Odd \\\"quoted\\\" \\\\ é\"]");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  auto again = ProjectRoots::load();
  EXPECT_TRUE(again->is_opened(odd));
  EXPECT_TRUE(again->is_opened(paper));
  // No temporary files are left beside the list.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(file.parent_path())) entries += e.path() != file;
  EXPECT_EQ(entries, 0u);
}

TEST_F(ProjectRootsTest, RequireOpened) {
  auto roots = ProjectRoots::load();
  roots->authorize(paper);
  fs::create_symlink(paper, base / "PaperLink");
  fs::create_directories(base / "Paper2");
  struct Case {
    std::string root;
    std::string expect;  // returned path, or "!" for refusal
  };
  // The form is judged first: text that is not absolute, including a path with a leading space,
  // gets its own refusal whatever is open.
  const std::string not_open = "project root is not open";
  const std::string relative = "root must be an absolute path";
  // Whatever form names it, the one canonical root comes back.
  const Case cases[] = {
      {paper.native(), paper.native()},
      {paper.native() + "/", paper.native()},
      {base.native() + "//./Paper", paper.native()},
      {(base / "PaperLink").native(), paper.native()},
      {paper.native() + "/../Paper", paper.native()},
      {(base / "Paper2").native(), not_open},
      {thesis.native(), not_open},
      {base.native(), not_open},
      {paper.native() + std::string("\0/x", 3), not_open},
      {"", relative},
      {"relative/Paper", relative},
      {"Paper", relative},
      {".", relative},
      {" " + paper.native(), relative},
  };
  // Run inside the opened root, where "." would name it if relative text were resolved against the
  // working folder.
  testing::ScopedChdir in(paper);
  for (const auto& c : cases) {
    auto r = roots->require_opened(c.root);
    if (c.expect == not_open || c.expect == relative) {
      EXPECT_FALSE(r) << c.root;
      EXPECT_EQ(r.error(), c.expect) << c.root;
    } else {
      ASSERT_TRUE(r) << c.root << ": " << r.error();
      EXPECT_EQ(r->native(), c.expect) << c.root;
    }
  }
  // A root deleted while running still passes in its stored form.
  fs::remove_all(paper);
  EXPECT_TRUE(roots->require_opened(paper.native()));
}

TEST_F(ProjectRootsTest, ARootIsStillTheFolderThatWasOpened) {
  auto roots = ProjectRoots::load();
  roots->authorize(paper);
  const std::string changed = "project root has changed since it was opened; open it again";
  // is_opened compares the path alone and stays true, while require_opened and is_opened_unchanged
  // also check that the folder behind it is the one opened.
  auto expect_changed = [&](const char* label) {
    auto r = roots->require_opened(paper.native());
    EXPECT_FALSE(r) << label;
    EXPECT_EQ(r.error(), changed) << label;
    EXPECT_FALSE(roots->is_opened_unchanged(paper)) << label;
    EXPECT_TRUE(roots->is_opened(paper)) << label;
  };
  // Swapped for a link to another folder, or to itself moved away.
  fs::rename(paper, base / "Paper.real");
  fs::create_directory_symlink(thesis, paper);
  expect_changed("link to another folder");
  fs::remove(paper);
  // The link leads to the very folder that was opened, yet is refused: the path must be that
  // folder, not lead to it.
  fs::create_directory_symlink(base / "Paper.real", paper);
  expect_changed("link to the moved folder");
  // Another folder of the same name.
  fs::remove(paper);
  // Paper.real still exists at this point, so the new folder cannot share its identity on the file
  // system.
  fs::create_directory(paper);
  expect_changed("another folder");
  // A folder above it swapped for a link: same folder, no longer canonical.
  fs::remove(paper);
  fs::rename(base / "Paper.real", paper);
  // The refusal is not remembered: with the original folder back in place, the root passes again
  // without being opened anew.
  ASSERT_TRUE(roots->require_opened(paper.native()));
  fs::path above = base / "above";
  fs::create_directories(above / "Paper");
  roots->authorize(above / "Paper");
  fs::rename(above, base / "above.real");
  fs::create_directory_symlink(base / "above.real", above);
  auto r = roots->require_opened((above / "Paper").native());
  EXPECT_EQ(r.error(), changed);
  // Opened again, the folder now there is the root.
  fs::remove(paper);
  fs::create_directory(paper);
  roots->authorize(paper);
  EXPECT_TRUE(roots->require_opened(paper.native()));
  // A reload takes each folder as it is then.
  EXPECT_TRUE(ProjectRoots::load()->require_opened(paper.native()));
}

TEST_F(ProjectRootsTest, ChosenBaseFoldersAreKeptBesideTheRootsReadablyForOlderReaders) {
  fs::path docs = base / "Docs";
  fs::create_directories(docs);
  auto roots = ProjectRoots::load();
  roots->authorize(paper);
  roots->add_base_dir(docs);
  roots->add_base_dir(docs);
  json stored = json::parse(read_file(file));
  // A root is stored as a plain string and a base folder as an object with the key baseDir; adding
  // the folder twice keeps one entry.
  EXPECT_EQ(stored, json::array({paper.native(), {{"baseDir", docs.native()}}}));
  // A reader that knows only root strings skips the object.
  std::vector<std::string> strings;
  for (const auto& e : stored)
    if (e.is_string()) strings.push_back(e);
  EXPECT_EQ(strings, std::vector<std::string>{paper.native()});

  auto again = ProjectRoots::load();
  EXPECT_TRUE(again->is_chosen_base_dir(docs));
  EXPECT_FALSE(again->is_chosen_base_dir(base));
  // Choosing a base folder does not open it as a root.
  EXPECT_FALSE(again->is_opened(docs));
  EXPECT_EQ(again->roots(), std::vector<fs::path>{paper});

  // An existing list of plain strings loads as before; a file or a missing
  // folder is no base folder, nor a root.
  std::ofstream(base / "file.txt") << "x";
  write(json::array({paper.native(), thesis.native(), (base / "file.txt").native(), {{"baseDir", (base / "file.txt").native()}},
                     {{"baseDir", (base / "gone").native()}}, {{"baseDir", 3}}, {{"other", docs.native()}}})
            .dump());
  auto loaded = ProjectRoots::load();
  EXPECT_EQ(loaded->roots(), (std::vector<fs::path>{paper, thesis}));
  EXPECT_FALSE(loaded->is_chosen_base_dir(base / "file.txt"));
  EXPECT_FALSE(loaded->is_chosen_base_dir(docs));
}

TEST_F(ProjectRootsTest, IsWithinOpenedComparesComponents) {
  auto roots = ProjectRoots::load();
  roots->authorize(paper);
  EXPECT_TRUE(roots->is_within_opened(paper));
  // The answer comes from the path alone, as this file was never created. Comparing whole
  // components keeps Paper2 out although its name starts with Paper.
  EXPECT_TRUE(roots->is_within_opened(paper / "sections" / "intro.tex"));
  EXPECT_FALSE(roots->is_within_opened(base / "Paper2"));
  EXPECT_FALSE(roots->is_within_opened(base));
}

TEST_F(ProjectRootsTest, RacingAuthorisationsNeverLoseARoot) {
  auto roots = ProjectRoots::load();
  std::vector<fs::path> dirs;
  for (int i = 0; i < 32; ++i) {
    dirs.push_back(base / ("m" + std::to_string(i)));
    fs::create_directories(dirs.back());
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Thread t takes folders t, t + 8, t + 16 and t + 24, so no two threads add the same one and
      // 32 entries must result.
      for (int i = t; i < 32; i += 8) roots->authorize(dirs[i]);
    });
  for (auto& th : threads) th.join();
  // Read back from disk, because a thread writing an older copy of the list last would lose roots
  // there even with the list in memory complete.
  auto loaded = ProjectRoots::load();
  EXPECT_EQ(loaded->roots().size(), 32u);
  for (const auto& d : dirs) EXPECT_TRUE(loaded->is_opened(d)) << d;
}

TEST_F(ProjectRootsTest, FirstAuthorisationCreatesTheDataFolder) {
  // The fixture leaves the data folder uncreated; its write() would make it, and this test does
  // not call that.
  ASSERT_FALSE(fs::exists(file.parent_path()));
  ProjectRoots::load()->authorize(paper);
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace oskel
