/*
 * Checks the steps that prepare a compiler run: building the argument list and environment,
 * finding the bundled program, spotting a latexmk configuration file, and vetting the main file's
 * name and location. Path results are compared as exact text, so order and spelling count. Tests
 * that need real files build them in a temporary folder, because links and existence matter there,
 * while the others work on text alone.
 */
#include "latex/compiler_setup.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/test_app.hpp"

namespace oskel::latex {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using oskel::testing::ScopedEnv;

// The single byte of content does not matter; the tests using this look only at whether the path
// leads to a file.
void touch(const fs::path& p) { oskel::testing::write_file(p, "x"); }

// For tectonic and pdflatex the "--" right before the main file ends the options, so the name
// after it cannot be read as one. Without a dependency file path, tectonic's --makefile-rules and
// its value disappear together.
TEST(LatexArgs, EachCompilerGetsItsListWithTheMainFileLast) {
  const fs::path build = "/data/latex-builds/0123456789abcdef";
  EXPECT_EQ(latex_args("tectonic", "my paper.tex", build, std::nullopt),
            (Args{"--synctex", "--keep-intermediates", "--keep-logs", "--outdir", build.string(), "--", "my paper.tex"}));
  EXPECT_EQ(latex_args("tectonic", "a.tex", build, build / "a.deps.mk"),
            (Args{"--synctex", "--keep-intermediates", "--keep-logs", "--makefile-rules", (build / "a.deps.mk").string(),
                  "--outdir", build.string(), "--", "a.tex"}));
  // latexmk rejects "--" (names beginning with "-" are refused earlier instead).
  EXPECT_EQ(latex_args("latexmk", "chapters/main.tex", build, build / "main.deps.mk"),
            (Args{"-pdf", "-interaction=nonstopmode", "-halt-on-error", "-file-line-error", "-synctex=1",
                  "-latexoption=-shell-restricted", "-outdir=" + build.string(),
                  "-deps-out=" + (build / "main.deps.mk").string(), "chapters/main.tex"}));
  // The nine arguments above less -deps-out.
  EXPECT_EQ(latex_args("latexmk", "m.tex", build, std::nullopt).size(), 8u);
  EXPECT_EQ(latex_args("pdflatex", "/abs/main.tex", build, std::nullopt),
            (Args{"-interaction=nonstopmode", "-halt-on-error", "-file-line-error", "-synctex=1", "-shell-restricted",
                  "-recorder", "-output-directory=" + build.string(), "--", "/abs/main.tex"}));
}

TEST(LatexArgs, BuildFolderInOptionTextIsMadeValidUtf8) {
  const fs::path build = std::string("/data/b\xff");
  // The byte 0xFF occurs in no valid UTF-8 text, so it is replaced by U+FFFD, the three bytes EF
  // BF BD, once the folder is joined to the option's text.
  auto args = latex_args("pdflatex", "m.tex", build, std::nullopt);
  EXPECT_EQ(args[6], "-output-directory=/data/b\xEF\xBF\xBD");
  // tectonic gets the bytes unchanged.
  EXPECT_EQ(latex_args("tectonic", "m.tex", build, std::nullopt)[4], build.string());
}

TEST(CompilerEnvs, PathOrderAndOnlyAbsoluteEntries) {
  ScopedEnv home("HOME", "/home/h");
  // Splits into seven pieces at the colons, two of them empty. Only /p1, /p2 and /usr/bin are
  // absolute and survive, in that order, behind the home folder's entry and the two given folders.
  ScopedEnv path("PATH", "/p1::relative/bin:.:/p2:/usr/bin:");
  auto env = compiler_envs("/data/app", {"/usr/bin", "/usr/local/bin"});
  ASSERT_EQ(env.size(), 2u);
  EXPECT_EQ(env[0].first, "PATH");
  // Empty, "." and relative entries would let the manuscript (the working
  // folder) supply its own compiler; duplicates stay.
  EXPECT_EQ(env[0].second, "/home/h/.local/bin:/usr/bin:/usr/local/bin:/p1:/p2:/usr/bin");
  EXPECT_EQ(env[1], (std::pair<std::string, std::string>{"TECTONIC_CACHE_DIR", "/data/app/tectonic-cache"}));
}

// The home entry is built from HOME, else from USERPROFILE, and is left out when neither is set,
// because an empty home joined to .local/bin would be a relative path.
TEST(CompilerEnvs, HomeFallsBackToUserprofileAndNeverBecomesRelative) {
  ScopedEnv path("PATH", "/p1");
  {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", "/users/u");
    EXPECT_EQ(compiler_envs("/d", {})[0].second, "/users/u/.local/bin:/p1");
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(compiler_envs("/d", {})[0].second, "/p1");
  }
  {
    // A ":" inside an entry would split it into pieces the child searches.
    ScopedEnv home("HOME", "/odd:home");
    EXPECT_EQ(compiler_envs("/d", {"/usr/bin"})[0].second, "/usr/bin:/p1");
  }
  {
    // With no PATH to append, the value must not end in a colon, as an empty entry stands for the
    // working folder.
    ScopedEnv unset("PATH", std::nullopt);
    ScopedEnv home("HOME", "/h");
    EXPECT_EQ(compiler_envs("", {})[0].second, "/h/.local/bin");
    EXPECT_EQ(compiler_envs("", {}).size(), 1u);  // no data folder: no cache pair
  }
}

TEST(ResolveTectonic, ResourceFolderWinsOverDataFolder) {
  testing::TempDir dir;
  const fs::path res = dir / "res", data = dir / "data";
  EXPECT_EQ(resolve_tectonic(res, data), std::nullopt);
  touch(data / "bin" / "tectonic");
  EXPECT_EQ(resolve_tectonic(res, data), data / "bin" / "tectonic");
  touch(res / "bin" / "tectonic");
  EXPECT_EQ(resolve_tectonic(res, data), res / "bin" / "tectonic");
  // An empty resource folder counts as "none" and the search moves on to the data folder.
  EXPECT_EQ(resolve_tectonic("", data), data / "bin" / "tectonic");
  // A dangling link is no program.
  fs::remove(res / "bin" / "tectonic");
  // The link itself exists but its target does not, so the check has to follow links for the
  // search to fall through to the data folder.
  fs::create_symlink(dir / "missing", res / "bin" / "tectonic");
  EXPECT_EQ(resolve_tectonic(res, data), data / "bin" / "tectonic");
}

TEST(HasLatexmkrc, AnyOfTheThreeNames) {
  for (const char* name : {".latexmkrc", "latexmkrc", ".latexmkrc.lua"}) {
    // A new folder for each name, so that a file left from the previous round cannot make this one
    // pass.
    testing::TempDir dir;
    EXPECT_FALSE(has_latexmkrc(dir.path()));
    touch(dir / name);
    EXPECT_TRUE(has_latexmkrc(dir.path())) << name;
  }
  testing::TempDir dir;
  // Only the folder itself is looked at, not the ones below it.
  touch(dir / "sub" / ".latexmkrc");
  EXPECT_FALSE(has_latexmkrc(dir.path()));
}

// Works on the text without touching the disk. A ".." with nothing left to remove vanishes, even
// in a relative path: in a/../../b the first one cancels a, the second is dropped, and b remains.
// A relative name therefore loses its climb out of a folder here unless it is joined to that
// folder first.
TEST(NormalizeLexically, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/b/../c", "/a/c"},     {"/a/./b/.", "/a/b"}, {"/..", "/"},           {"/a/../../b", "/b"},
      {"a/../../b", "b"},         {"/a//b/", "/a/b"},   {"/a/b/c/../../d", "/a/d"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_lexically(c.in), fs::path(c.out)) << c.in;
}

TEST(ResolveInRoot, ConfinesTheMainFile) {
  testing::TempDir dir;
  // Canonical from the start, because the results have links resolved and the temporary folder may
  // itself be reached through one.
  const fs::path root = fs::canonical(dir.path()) / "b";
  touch(root / "main.tex");
  touch(root / "sub" / "x.tex");
  // The sibling bc begins with the root's name b, so comparing paths as plain strings would let it
  // in.
  touch(dir / "bc" / "main.tex");
  touch(dir / "outside.tex");
  fs::create_symlink(dir / "outside.tex", root / "link.tex");
  fs::create_symlink(root / "main.tex", root / "inner-link.tex");

  struct Case {
    std::string rel;
    std::string expect;  // canonical path below root, or the error
  } cases[] = {
      {"main.tex", (root / "main.tex").string()},
      {"sub/../main.tex", (root / "main.tex").string()},
      {"./sub/x.tex", (root / "sub" / "x.tex").string()},
      {(root / "main.tex").string(), (root / "main.tex").string()},
      {"inner-link.tex", (root / "main.tex").string()},
      {"../outside.tex", "path escapes the project root"},
      {"../bc/main.tex", "path escapes the project root"},
      {"../b/main.tex", (root / "main.tex").string()},
      {(dir / "bc" / "main.tex").string(), "path escapes the project root"},
      {"link.tex", "path escapes the project root"},
      {"missing.tex", "file not found"},
      {"../missing.tex", "path escapes the project root"},
  };
  // Two rows fix the order of the checks. "../missing.tex" does not exist, yet the answer is that
  // it escapes, so the place is judged before existence. "link.tex" lies inside by name and is
  // refused for its target, so the place is judged again with links resolved. Leaving and coming
  // back, as in "../b/main.tex", is allowed.
  for (const auto& c : cases) {
    auto r = resolve_in_root(root, c.rel);
    EXPECT_EQ(r ? r->string() : r.error(), c.expect) << c.rel;
  }
}

// A dot in first position starts no extension, so ".tex" stays whole, while in "..tex" the last
// dot is the second one and "." is left. Trailing slashes are ignored, and a path with no real
// last name gives an empty stem.
TEST(FileStem, LastComponentUpToTheLastDot) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"main.tex", "main"},      {"chapters/paper.tex", "paper"}, {"a.b.tex", "a.b"},
               {".tex", ".tex"},          {"dir/.hidden", ".hidden"},      {"noext", "noext"},
               {"a/b.tex/", "b"},         {"", ""},                        {"..", ""},
               {"/", ""},                 {"x/..tex", "."}};
  for (const auto& c : cases) EXPECT_EQ(file_stem(c.in), c.out) << c.in;
  EXPECT_EQ(file_stem("d/\xff.tex"), "\xEF\xBF\xBD");
}

// The result is a message, empty when the name is accepted. A dash or "&" matters only as the very
// first character of the argument, where it would start an option or name a format, so
// "sub/-dash.tex" and "a&b.tex" pass. Backslash, percent sign, double quote and control characters
// are refused wherever they stand.
TEST(UnsafeMainName, RefusesWhatTexWouldReadAsOptionOrCode) {
  for (const char* ok : {"main.tex", "my paper.tex", "chapters/intro.tex", "über/ä.tex", "/abs/main.tex",
                         "sub/-dash.tex", "a&b.tex", "x{1}.tex"})
    EXPECT_EQ(unsafe_main_name(ok), "") << ok;
  for (const char* bad : {"-main.tex", "--help.tex", "&pdflatex.tex", "\\input{x}.tex", "a\\b.tex", "a%b.tex",
                          "a\"b.tex", "a\nb.tex", "a\tb.tex"})
    EXPECT_NE(unsafe_main_name(bad), "") << bad;
}

}  // namespace
}  // namespace oskel::latex
