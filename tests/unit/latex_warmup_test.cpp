/*
 * Checks how the tectonic cache is prepared: finding a version number in program output, naming
 * the marker files, and copying a seed folder into the cache. A marker's name carries what it was
 * made for, so a changed version or seed id leads to a new name and the work is done again. The
 * copying tests run on temporary folders and judge by the files left behind.
 */
#include "latex/warmup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/test_app.hpp"

namespace oskel::latex {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

TEST(FindSemver, Cases) {
  struct Case {
    const char* text;
    std::optional<std::string> version;
  } cases[] = {
      {"tectonic 0.15.0", "0.15.0"},   {"12.3.4.5", "12.3.4"},  {"1.2", std::nullopt},
      {"1.2.x", std::nullopt},         {"a1.2.3", "1.2.3"},     {"x11.22.33-beta", "11.22.33"},
      {"1.2.x 3.4.5", "3.4.5"},         {"", std::nullopt},      {"v1..2.3 4.5.6", "4.5.6"},
      {"tectonic 0.15.0\nbuilt 2024", "0.15.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_semver(c.text), c.version) << c.text;
}

TEST(WarmupMarker, NameCarriesTheSanitisedVersionAndRevision) {
  EXPECT_EQ(warmup_marker_name("0.15.0"), "warm-0.15.0-r3-common.warm");
  EXPECT_EQ(warmup_marker_name("unknown"), "warm-unknown-r3-common.warm");
}

// The exact size and line count make any edit that changes the document's length show up here.
TEST(WarmupDocument, EightLinesOf673Bytes) {
  EXPECT_EQ(kWarmupDocument.size(), 673u);
  EXPECT_EQ(std::count(kWarmupDocument.begin(), kWarmupDocument.end(), '\n'), 8);
  EXPECT_TRUE(kWarmupDocument.ends_with("\\end{table}\\end{document}\n"));
}

// The id is trimmed first, and then characters such as a space or slash become "_", so "  a/b  "
// ends as "a_b". A descriptor that is absent, does not parse as a whole, is no object, or has no
// usable text id falls back to the bare name.
TEST(SeedMarkerName, FromTheDescriptorId) {
  struct Case {
    std::optional<std::string> descriptor;
    const char* name;
  } cases[] = {
      {std::nullopt, "cache-seed-applied"},
      {R"({"id":"2024-06 base"})", "cache-seed-applied-2024-06_base"},
      {R"({"id":"  a/b  ","other":1})", "cache-seed-applied-a_b"},
      {R"({"id":"   "})", "cache-seed-applied"},
      {R"({"id":7})", "cache-seed-applied"},
      {R"({"name":"x"})", "cache-seed-applied"},
      {R"(["id"])", "cache-seed-applied"},
      {"{\"id\":\"v1\"} \r\n\t", "cache-seed-applied-v1"},
      {R"({"id":"v1"} trailing)", "cache-seed-applied"},
      {"not json", "cache-seed-applied"},
  };
  for (const auto& c : cases) EXPECT_EQ(seed_marker_name(c.descriptor), c.name) << c.descriptor.value_or("<none>");
}

TEST(ApplySeed, CopiesMissingFilesOnceAndKeepsTheCachesOwn) {
  testing::TempDir dir;
  const fs::path seed = dir / "seed", cache = dir / "cache", marks = dir / "warm";
  write_file(seed / "oskel-tectonic-seed.json", R"({"id":"s1"})");
  write_file(seed / "formats" / "latex.fmt", "seed fmt");
  write_file(seed / "files" / "amsmath.sty", "seed ams");
  write_file(seed / "files" / "oskel-tectonic-seed.json", "skipped at every depth");
  fs::create_symlink(seed / "files" / "amsmath.sty", seed / "files" / "link.sty");
  // Already in the cache with other content, which shows that the copy fills gaps and does not
  // overwrite.
  write_file(cache / "files" / "amsmath.sty", "cache's own");

  apply_tectonic_seed(seed, cache, marks);
  EXPECT_EQ(read_file(cache / "formats" / "latex.fmt"), "seed fmt");
  EXPECT_EQ(read_file(cache / "files" / "amsmath.sty"), "cache's own");
  EXPECT_FALSE(fs::exists(cache / "files" / "oskel-tectonic-seed.json"));
  EXPECT_FALSE(fs::exists(cache / "oskel-tectonic-seed.json"));
  // symlink_status looks at the link itself, so even a copied link that leads nowhere would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "files" / "link.sty")));
  EXPECT_EQ(read_file(marks / "cache-seed-applied-s1"), "seeded\n");

  // Applied before: a file that went missing from the cache is not copied again.
  fs::remove(cache / "formats" / "latex.fmt");
  // The marker for s1 alone decides; the cache's content is not compared with the seed again.
  apply_tectonic_seed(seed, cache, marks);
  EXPECT_FALSE(fs::exists(cache / "formats" / "latex.fmt"));

  // A new seed id applies again.
  write_file(seed / "oskel-tectonic-seed.json", R"({"id":"s2"})");
  apply_tectonic_seed(seed, cache, marks);
  EXPECT_EQ(read_file(cache / "formats" / "latex.fmt"), "seed fmt");
  EXPECT_TRUE(fs::exists(marks / "cache-seed-applied-s2"));
}

TEST(ApplySeed, NoSeedFolderDoesNothingAndAFailedWalkLeavesNoMarker) {
  testing::TempDir dir;
  apply_tectonic_seed(dir / "none", dir / "cache", dir / "warm");
  EXPECT_FALSE(fs::exists(dir / "cache"));
  EXPECT_FALSE(fs::exists(dir / "warm"));

  // The cache holds a file where the seed has a folder: the walk stops.
  write_file(dir / "seed" / "ok.sty", "x");
  write_file(dir / "seed" / "fonts" / "a.pfb", "x");
  write_file(dir / "cache" / "fonts", "a file, not a folder");
  // The order in which a folder is walked is unspecified, so ok.sty may or may not have been
  // copied by now and is not checked. What counts is that the marker is written only after a
  // complete walk.
  apply_tectonic_seed(dir / "seed", dir / "cache", dir / "warm");
  EXPECT_FALSE(fs::exists(dir / "warm" / "cache-seed-applied"));
  // Once the obstacle is gone the next launch applies the seed.
  fs::remove(dir / "cache" / "fonts");
  apply_tectonic_seed(dir / "seed", dir / "cache", dir / "warm");
  // This seed has no descriptor, hence the marker name without an id.
  EXPECT_TRUE(fs::exists(dir / "warm" / "cache-seed-applied"));
  EXPECT_TRUE(fs::exists(dir / "cache" / "fonts" / "a.pfb"));
}

TEST(CopyMissingTree, MissingSourceIsAnError) {
  testing::TempDir dir;
  // The result is an error code, so true means failure.
  EXPECT_TRUE(copy_missing_tree(dir / "none", dir / "dst"));
}

}  // namespace
}  // namespace oskel::latex
