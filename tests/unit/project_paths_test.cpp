/*
 * Checks the path rules of a project: comparing paths by component, cleaning names, confining a
 * path to its root, finding a free folder name and deriving the build key. Rules on text alone are
 * checked by tables of input and expected result. The confinement and naming tests build real
 * folders and links in a temporary directory, because those answers depend on what the file system
 * holds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "lib/text.hpp"
#include "project/build_key.hpp"
#include "project/path_rules.hpp"
#include "support/test_app.hpp"

namespace oskel {
namespace {

namespace fs = std::filesystem;

// Repeated slashes, inner "." parts and a trailing slash are dropped, but ".." is kept: through a
// link, x/.. need not lead back to where it began. Letter case and a leading "." count.
TEST(ProjectPaths, ComponentComparison) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"/Users/a/Paper", "/Users/a/Paper/", true},
      {"/Users/a/Paper", "/Users/a//./Paper", true},
      {"/Users/a/Paper", "/Users/a/x/../Paper", false},
      {"/Users/a/Paper", "/users/a/Paper", false},
      {"./a", "a", false},
      {"a/./b", "a/b", true},
      {"/", "//", true},
      {"/a", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    // Two paths share a key exactly when same_path calls them equal; code that looks up by key
    // would otherwise disagree with code that compares.
    EXPECT_EQ(path_key(c.a) == path_key(c.b), c.equal) << c.a << " vs " << c.b;
  }
  EXPECT_TRUE(path_starts_with("/a/Paper/sections/intro.tex", "/a/Paper"));
  EXPECT_TRUE(path_starts_with("/a/Paper", "/a/Paper/"));
  EXPECT_FALSE(path_starts_with("/a/Paper2", "/a/Paper"));
  EXPECT_FALSE(path_starts_with("/a/Paper2/x", "/a/Paper"));
  // A NUL cannot forge the key of another path.
  EXPECT_NE(path_key(std::string("/a\0Paper", 8)), path_key("/a/Paper"));
}

std::string emoji(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\xf0\x9f\x93\x84";
  return out;
}

TEST(ProjectPaths, SanitizeSegment) {
  struct Case {
    std::string in;
    std::string out;
  };
  std::string e_acute = "\xc3\xa9";
  std::string hundred, eighty;
  for (int i = 0; i < 100; ++i) hundred += e_acute;
  for (int i = 0; i < 80; ++i) eighty += e_acute;
  // Two limits act here, 80 letters and the bytes of one segment. A name of 79 letters, a space
  // and "b" is cut after the space, which is then trimmed. One literal is split before its b
  // because the hex escape would otherwise swallow that letter.
  const Case cases[] = {
      {"  my   notes  ", "my notes"},
      {"a/b\\c", "a b c"},
      {"Notes: final?", "Notes final"},
      {"...hidden", "hidden"},
      {"name. . ..", "name"},
      {"..", ""},
      {".", ""},
      {"   ", ""},
      {"a\tb", "ab"},
      {"a\xc2\xa0" "b", "a b"},
      {". .x", ".x"},
      {"  my:notes?.tex ", "mynotes.tex"},
      {"../x", "x"},
      {hundred, eighty},
      {std::string(79, 'a') + " b", std::string(79, 'a')},
      // Four-byte letters: 80 of them would be 320 bytes, more than one
      // path segment holds; 63 (252 bytes) remain.
      {emoji(80), emoji(63)},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_segment(c.in), c.out) << "input: " << c.in;
}

class SafeRealPath : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path root, sibling, outside;
  void SetUp() override {
    // Results are compared as text, so the root starts from the canonical form of the temporary
    // folder, which may itself be reached through a link.
    root = *canonical_path(tmp.path()) / "Paper";
    sibling = root.parent_path() / "Paper2";
    outside = root.parent_path() / "outside";
    for (const auto& d : {root / "sections", sibling, outside}) fs::create_directories(d);
    std::ofstream(root / "main.tex") << "x";
    std::ofstream(sibling / "x") << "secret";
    std::ofstream(outside / "secret.txt") << "secret";
    fs::create_symlink(outside / "secret.txt", root / "link-file-out");
    fs::create_symlink(outside, root / "link-dir-out");
    fs::create_symlink(root.parent_path() / "nowhere", root / "dangling");
    fs::create_symlink(root / "loop", root / "loop");
    fs::create_symlink(root / "main.tex", root / "link-in");
  }
};

TEST_F(SafeRealPath, ConfinesEveryPath) {
  struct Case {
    std::string rel;
    bool must_exist;
    std::string expect;  // a root-relative result, or "!" followed by the error
  };
  // Exactly 4096 bytes pass the length check and fail only because no such file exists; 4097 are
  // too long. Length is checked before confinement, as "/" plus 4097 letters reports the length
  // and not the escape.
  std::string max(4096, 'a');
  std::string over(4097, 'a');
  // With must_exist false a path may name something new and is judged by the part that exists. The
  // NUL row gives its length, 17, to keep the text after the NUL: its two ".." climb out of the
  // root, though a name cut at the NUL would be main.tex inside it.
  const Case cases[] = {
      {"", true, ""},
      {".", true, ""},
      {"main.tex", true, "main.tex"},
      {"sections/../main.tex", true, "main.tex"},
      {"../Paper/main.tex", true, "main.tex"},
      {"../Paper2/x", true, "!path escapes the project root"},
      {"../Paper2/x", false, "!path escapes the project root"},
      {"..", false, "!path escapes the project root"},
      {"/etc/passwd", true, "!path escapes the project root"},
      {"/" + over, true, "!path is too long"},
      {over, false, "!path is too long"},
      {max, true, "!file not found"},
      {std::string("main.tex\0/../../x", 17), false, "!path escapes the project root"},
      {"link-file-out", true, "!path escapes the project root"},
      {"link-file-out", false, "!path escapes the project root"},
      {"link-dir-out/secret.txt", true, "!path escapes the project root"},
      {"link-dir-out/new.tex", false, "!path escapes the project root"},
      {"dangling", true, "!file not found"},
      {"dangling", false, "dangling"},
      {"loop", true, "!file not found"},
      {"loop/x", false, "loop/x"},  // the later operation refuses to walk through the loop
      {"link-in", true, "main.tex"},
      {"new/sub/file.tex", false, "new/sub/file.tex"},
      {"missing.tex", true, "!file not found"},
  };
  for (const auto& c : cases) {
    auto r = safe_real_path(root, c.rel, c.must_exist);
    std::string label = c.rel.substr(0, 40) + (c.must_exist ? " (must exist)" : "");
    if (c.expect.starts_with("!")) {
      ASSERT_FALSE(r) << label << " gave " << r->native();
      EXPECT_EQ(r.error(), c.expect.substr(1)) << label;
    } else {
      ASSERT_TRUE(r) << label << ": " << r.error();
      // Appending an empty path would add a trailing slash, so the empty expectation is compared
      // with the root itself.
      EXPECT_EQ(r->native(), c.expect.empty() ? root.native() : (root / c.expect).native()) << label;
    }
  }
}

TEST_F(SafeRealPath, DeletedRootAndSwappedParent) {
  // A folder of the root replaced by a link to the outside.
  fs::remove_all(root / "sections");
  fs::create_symlink(outside, root / "sections");
  EXPECT_EQ(safe_real_path(root, "sections/secret.txt", true).error(), kPathEscapes);
  EXPECT_EQ(safe_real_path(root, "sections/new.tex", false).error(), kPathEscapes);
  // A root that no longer exists: the deepest existing ancestor is outside it.
  fs::remove_all(root);
  EXPECT_EQ(safe_real_path(root, "x.tex", false).error(), kPathEscapes);
}

// An empty result means either the root itself or a path outside it. A byte that is not valid
// UTF-8 becomes the replacement character, EF BF BD.
TEST(ProjectPaths, RelativeToRoot) {
  EXPECT_EQ(relative_to_root("/a/Paper", "/a/Paper/sections/x.tex"), "sections/x.tex");
  EXPECT_EQ(relative_to_root("/a/Paper/", "/a/Paper"), "");
  EXPECT_EQ(relative_to_root("/a/Paper", "/a/Paper2/x"), "");
  EXPECT_EQ(relative_to_root("/a/Paper", "/a/Paper/\xff.tex"), "\xef\xbf\xbd.tex");
}

// The plain name is tried first, then numbers from 2 upward, and the first free one wins: "Paper
// 2" does not matter while "Paper" is free, but once both are taken the answer is "Paper 3".
TEST(ProjectPaths, NextAvailableDirName) {
  testing::TempDir tmp;
  EXPECT_EQ(next_available_dir_name(tmp.path(), "Paper"), "Paper");
  fs::create_directory(tmp / "Paper 2");
  EXPECT_EQ(next_available_dir_name(tmp.path(), "Paper"), "Paper");
  fs::create_directory(tmp / "Paper");
  EXPECT_EQ(next_available_dir_name(tmp.path(), "Paper"), "Paper 3");
  // A dangling link takes the name too.
  fs::create_symlink(tmp / "nowhere", tmp / "Paper 3");
  EXPECT_EQ(next_available_dir_name(tmp.path(), "Paper"), "Paper 4");
  // A name of a whole segment's bytes makes room for its number.
  const std::string full = emoji(63) + "abc";  // 255 bytes
  fs::create_directory(tmp / full);
  auto next = next_available_dir_name(tmp.path(), full);
  ASSERT_TRUE(next);
  // The suffix " 2" needs two bytes, so the 255-byte name is cut to 253: 63 emoji (252 bytes) and
  // one "a".
  EXPECT_EQ(*next, emoji(63) + "a 2");
  EXPECT_LE(next->size(), 255u);
  EXPECT_TRUE(fs::create_directory(tmp / *next));
  // A parent whose text the system cuts short finds every name taken: the
  // search ends after its bound instead of running for ever.
  fs::path cut = tmp.path().native() + std::string("\0/elsewhere", 11);
  // System calls stop at the NUL and so look at the temporary folder itself, which exists,
  // whatever name is appended.
  EXPECT_EQ(next_available_dir_name(cut, "Paper"), std::nullopt);
}

// A whole component must equal .git, in whatever letter case; the folder itself counts as well as
// its contents.
TEST(ProjectPaths, GitInternalTargets) {
  const std::pair<const char*, bool> cases[] = {
      {"/r/.git", true},        {"/r/.git/config", true},  {"/r/.GIT/hooks/pre-commit", true},
      {"/r/sub/.Git/x", true},  {"/r/.gitignore", false},  {"/r/git/config", false},
      {"/r/.git2/x", false},    {"/r", false},             {"/r/a.git/x", false},
  };
  for (const auto& [path, inside] : cases) EXPECT_EQ(is_git_internal("/r", path), inside) << path;
  // Only what lies below the root counts: a root kept inside a .git folder is still a root.
  EXPECT_FALSE(is_git_internal("/x/.git/r", "/x/.git/r/main.tex"));
}

TEST(ProjectPaths, DefaultManuscriptsDir) {
  testing::TestEnv env;
  unsetenv("OSKEL_MANUSCRIPTS_DIR");
  // No documents folder known: never a relative path.
  EXPECT_EQ(default_manuscripts_dir(), env.home() / "Documents" / "Oskel");
  fs::path config = env.root() / "config";
  std::ofstream(config / "user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  EXPECT_EQ(default_manuscripts_dir(), env.home() / "Dokumente" / "Oskel");
  setenv("OSKEL_MANUSCRIPTS_DIR", "  /srv/papers \t", 1);
  EXPECT_EQ(default_manuscripts_dir(), fs::path("/srv/papers"));
  // Spaces and tabs around the value are trimmed, so a blank value counts as unset and the
  // documents folder is used again.
  setenv("OSKEL_MANUSCRIPTS_DIR", "   ", 1);
  EXPECT_EQ(default_manuscripts_dir(), env.home() / "Dokumente" / "Oskel");
  unsetenv("OSKEL_MANUSCRIPTS_DIR");
}

TEST(ProjectPaths, BuildKey) {
  // SHA-256 of "abc" 0x00 (four bytes).
  EXPECT_EQ(build_key("abc", ""), hex_encode(sha256(std::string("abc\0", 4))).substr(0, 16));
  // The NUL between the two parts keeps them apart: "a" NUL "b" and "ab" NUL hash differently,
  // where plainly joined text would be "ab" for both.
  EXPECT_NE(build_key("a", "b"), build_key("ab", ""));
  // The root is hashed as given, so callers must pass one spelling of it to get one key.
  EXPECT_NE(build_key("/a/Paper", "main.tex"), build_key("/a/Paper/", "main.tex"));
  for (auto [a, b] : {std::pair{"", ""}, {"/x", "chapters/paper.tex"}}) {
    std::string key = build_key(a, b);
    ASSERT_EQ(key.size(), 16u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(ProjectPaths, OsErrorText) { EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)"); }

}  // namespace
}  // namespace oskel
