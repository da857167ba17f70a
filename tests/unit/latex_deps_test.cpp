/*
 * Feeds hand-written make rules and TeX recorder listings to the two dependency parsers and
 * compares the exact lists that come back. Both parsers take the project root and then the text,
 * and both return names relative to that root, sorted, without duplicates and without files
 * outside it. The named project files are not created here, so the expected lists have to follow
 * from the text alone.
 */
#include "latex/makefile_deps.hpp"

#include <gtest/gtest.h>

namespace oskel::latex {
namespace {

using List = std::vector<std::string>;
// Ends in the short folder name b so that /home/u/papers/bc shares it as a plain string prefix
// while being a different folder.
const std::filesystem::path kRoot = "/home/u/papers/b";

// Names are split at white space after the first rule's colon, and a later newline does not end
// the list, which is why "second.pdf:" comes back as a name with its colon. A backslash with no
// character after it stays a literal backslash; as byte 0x5C it sorts before "a.tex", whose first
// byte is 0x61.
TEST(MakefileDeps, Cases) {
  struct Case {
    const char* name;
    std::string text;
    List expect;
  } cases[] = {
      {"no colon", "main.tex chapter.tex", {}},
      {"nothing after the colon", "out.pdf:   \n", {}},
      {"sorted byte-wise", "out.pdf: main.tex Appendix.tex figures/a.pdf\n",
       {"Appendix.tex", "figures/a.pdf", "main.tex"}},
      {"continuation LF", "out.pdf: main.tex \\\n  ch/one.tex \\\n  ch/two.tex\n", {"ch/one.tex", "ch/two.tex", "main.tex"}},
      {"continuation CRLF", "out.pdf: main.tex \\\r\n  ch/one.tex \\\r\n  ch/two.tex\r\n",
       {"ch/one.tex", "ch/two.tex", "main.tex"}},
      {"escaped space", "out.pdf: my\\ paper.tex\n", {"my paper.tex"}},
      {"escaped colon in target", "c\\:/out.pdf: main.tex", {"main.tex"}},
      {"relative and absolute name one file", "o: main.tex /home/u/papers/b/main.tex", {"main.tex"}},
      {"lexical normalisation", "o: chapters/../main.tex ./figures/plot.pdf", {"figures/plot.pdf", "main.tex"}},
      {"outside the root left out",
       "o: /usr/share/texlive/article.cls ../other/x.tex /home/u/papers/b /home/u/papers/bc/y.tex ./",
       {}},
      {"second rule joins the first", "o: a.tex\nsecond.pdf: b.tex\n", {"a.tex", "b.tex", "second.pdf:"}},
      {"trailing backslash after a word", "o: a.tex b\\", {"a.tex", "b\\"}},
      {"lone trailing backslash", "o: a.tex \\", {"\\", "a.tex"}},
      {"unicode white space separates", "o: a.tex\u00a0b.tex\u3000c.tex", {"a.tex", "b.tex", "c.tex"}},
      {"non-ASCII names kept", "o: kapitel/einführung.tex", {"kapitel/einführung.tex"}},
      {"escaped backslash", "o: a\\\\b.tex", {"a\\b.tex"}},
      // latexmk frames its rule with comment lines that hold colons.
      {"comment lines", "#===Dependents, and related info, for main.tex:\n/build/main.pdf :\\\n    ./refs.bib\\\n"
                        "    /usr/share/texlive/article.cls\\\n    sections/intro.tex\n#===End dependents for main.tex:\n",
       {"refs.bib", "sections/intro.tex"}},
      {"a hash inside a name is no comment", "o: a#b.tex", {"a#b.tex"}},
  };
  // Whole vectors are compared, so a wrong order or a leftover duplicate fails the row just as a
  // missing name does.
  for (const auto& c : cases) EXPECT_EQ(parse_makefile_dependency_paths(kRoot, c.text), c.expect) << c.name;
}

TEST(MakefileDeps, RootComparedByWholeComponents) {
  // A sibling whose name starts with the root's last name is outside.
  EXPECT_EQ(parse_makefile_dependency_paths("/p/b", "o: /p/bc/x.tex /p/b/x.tex ../bc/y.tex"), List{"x.tex"});
  // Under the root "/" no absolute path is outside, and "../y" cannot climb any higher, so it
  // becomes "y". The parentheses around List keep the comma inside the braces from splitting the
  // macro's arguments.
  EXPECT_EQ(parse_makefile_dependency_paths("/", "o: /etc/x ../y"), (List{"etc/x", "y"}));
}

// generated.tex is read before the line that says it was written, so a name can be dropped only
// with the OUTPUT lines of the whole text known.
TEST(RecorderDeps, InputsInsideTheRootLessWhatTheRunWrote) {
  // As pdflatex -recorder writes it, working in the root, building elsewhere.
  const std::string fls =
      "PWD /home/u/papers/b\n"
      "INPUT /usr/share/texlive/texmf-dist/tex/latex/base/article.cls\n"
      "INPUT main.tex\n"
      "INPUT ./sections/intro.tex\n"
      "INPUT sections/intro.tex\n"
      "INPUT /home/u/papers/b/refs.bib\n"
      "INPUT figures/my plot.pdf\r\n"
      "INPUT ../other/x.tex\n"
      "INPUT /home/u/papers/bc/y.tex\n"
      "INPUT /data/latex-builds/k/main.aux\n"
      "OUTPUT /data/latex-builds/k/main.aux\n"
      "INPUT generated.tex\n"
      "OUTPUT generated.tex\n"
      "INPUT kapitel/einführung.tex\n";
  // Of the eleven INPUT lines four lie outside the root, one names a file the run also wrote, and
  // two name the same section, which leaves five. The name with a space stays whole and loses only
  // its carriage return.
  EXPECT_EQ(parse_recorder_dependency_paths(kRoot, fls),
            (List{"figures/my plot.pdf", "kapitel/einführung.tex", "main.tex", "refs.bib", "sections/intro.tex"}));
  // Relative names follow the PWD line before them.
  EXPECT_EQ(parse_recorder_dependency_paths(kRoot, "PWD /home/u/papers/b/sub\nINPUT x.tex\nINPUT ../y.tex\n"),
            (List{"sub/x.tex", "y.tex"}));
  EXPECT_EQ(parse_recorder_dependency_paths(kRoot, ""), List{});
}

}  // namespace
}  // namespace oskel::latex
