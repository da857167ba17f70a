/*
 * Checks how dropped file paths are compared, remembered and collected. path_key turns a path into
 * a form that compares by component, and DroppedPaths stores each reported path along with its
 * canonical form if it resolves. The last test starts the application and sends fake drag events
 * to see that drops reach the registry held in its state.
 */
#include "dropped/dropped_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_app.hpp"

namespace oskel::dropped {
namespace {

namespace fs = std::filesystem;

TEST(DroppedPathKey, ComparesComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Repeated slashes, a trailing slash and inner "." parts make no difference, but a leading "./"
  // does, and so does "..": following it correctly would need the disk, since the part before it
  // may be a link.
  const Case cases[] = {
      {"/a//b/", "/a/b", true},
      {"/a/./b", "/a/b", true},
      {"/a/b/.", "/a/b", true},
      {"//a", "/a", true},
      {"/.", "/", true},
      {"a/./b/", "a/b", true},
      {"./a", "./a/", true},
      {".//a", "./a", true},
      {"/a/../b", "/b", false},
      {"/a/..", "/", false},
      {"a/b", "/a/b", false},
      {"./a", "a", false},
      {".", "", false},
      {"/A", "/a", false},
      {"/a b", "/a_b", false},
      {"/caf\xc3\xa9", "/cafe\xcc\x81", false},  // no Unicode normalisation
      {"/x\xff", "/x\xff/", true},               // any bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_key(c.a) == path_key(c.b), c.same) << "'" << c.a << "' vs '" << c.b << "'";
}

TEST(DroppedPaths, RecordsReportedAndCanonicalForms) {
  testing::TempDir tmp;
  // The temporary folder may itself be reached through a link; without canonical the paths
  // expected below could differ from the recorded canonical form.
  const fs::path dir = fs::canonical(tmp.path());
  fs::create_directories(dir / "real");
  std::ofstream(dir / "real/refs.bib") << "@article{x}";
  fs::create_symlink(dir / "real/refs.bib", dir / "link.bib");
  fs::create_directory_symlink(dir / "real", dir / "alias");

  DroppedPaths paths;
  EXPECT_FALSE(paths.contains("/"));
  paths.record({(dir / "link.bib").string(), (dir / "gone.ris").string()});
  EXPECT_TRUE(paths.contains((dir / "link.bib").string()));
  EXPECT_TRUE(paths.contains((dir / "real/refs.bib").string()));         // canonical form
  EXPECT_TRUE(paths.contains((dir / "real/./refs.bib").string()));
  EXPECT_TRUE(paths.contains((dir / "gone.ris").string()));              // unresolvable: as reported
  EXPECT_FALSE(paths.contains((dir / "alias/refs.bib").string()));      // not resolved by contains
  EXPECT_FALSE(paths.contains((dir / "real/../link.bib").string()));    // ".." is a component
  // link.bib gives two entries, itself and real/refs.bib, and gone.ris one, as it has no file to
  // resolve to.
  EXPECT_EQ(paths.size(), 3u);

  // A canonical path is one entry with its reported form.
  DroppedPaths plain;
  plain.record({(dir / "real/refs.bib").string()});
  EXPECT_EQ(plain.size(), 1u);
}

TEST(DroppedPaths, EmptiesOnlyWhenMoreThanTheLimitAtTheStartOfARecord) {
  auto names = [](int from, int count) {
    std::vector<std::string> out;
    // These files are not meant to exist, so each name adds a single entry and the sizes below
    // equal the number of names.
    for (int i = from; i < from + count; ++i) out.push_back("/nonexistent/dropped-" + std::to_string(i));
    return out;
  };
  DroppedPaths paths;
  paths.record(names(0, 4095));
  paths.record(names(4095, 1));
  ASSERT_EQ(paths.size(), 4096u);
  paths.record(names(5000, 1));  // 4096 entries is not over the limit
  EXPECT_TRUE(paths.contains("/nonexistent/dropped-0"));
  ASSERT_EQ(paths.size(), 4097u);
  paths.record(names(6000, 3));  // 4097 is: emptied first, then the drop is added
  EXPECT_FALSE(paths.contains("/nonexistent/dropped-0"));
  EXPECT_FALSE(paths.contains("/nonexistent/dropped-5000"));
  EXPECT_TRUE(paths.contains("/nonexistent/dropped-6002"));
  EXPECT_EQ(paths.size(), 3u);

  // One drop is recorded whole, however large.
  DroppedPaths big;
  // The limit is looked at before the first path goes in, when the set is empty, so 10000 names do
  // not clear it partway.
  big.record(names(0, 10000));
  EXPECT_EQ(big.size(), 10000u);
  EXPECT_TRUE(big.contains("/nonexistent/dropped-0"));
  EXPECT_TRUE(big.contains("/nonexistent/dropped-9999"));
}

TEST(DroppedPathsListener, RecordsDropsOnlyAfterSetup) {
  testing::TestEnv env;
  testing::TestApp app;
  ASSERT_EQ(app.setup(), std::nullopt);
  auto registry = app.app().state<DroppedPaths>();
  ASSERT_TRUE(registry);
  EXPECT_EQ(registry->size(), 0u);
  using K = host::DragDropEvent::Kind;
  // These events carry a path too, so a listener that ignored the kind would be caught by the size
  // check.
  for (K kind : {K::Enter, K::Over, K::Leave})
    app.host().deliver_drag_drop({kind, "main", {"/not/a/drop"}, 1, 2});
  EXPECT_EQ(registry->size(), 0u);
  app.host().deliver_drag_drop({K::Drop, "main", {"/dropped/one", "/dropped/two"}, 10, 20});
  EXPECT_TRUE(registry->contains("/dropped/one"));
  EXPECT_TRUE(registry->contains("/dropped/two"));
  EXPECT_FALSE(registry->contains("/not/a/drop"));
}

}  // namespace
}  // namespace oskel::dropped
