// What a real compile (latexmk, and pdflatex when the manuscript has a
// latexmk configuration) may read: the manuscript, the TeX trees and its build
// folder. A canary file outside the manuscript must reach none of the PDF, the
// log, the error text, the SyncTeX data or any other file of the build.
#include <sstream>

#include "integration/latex_fixture.hpp"

namespace oskel::latex::testing {
namespace {

// Upper case here, compared in lower case with what was seen.
const std::string kCanary = "PRIVATEWORDSQNINE";

class ConfinementTest : public LatexTest {
 protected:
  fs::path outside;  // the user's other files
  fs::path nest;     // two levels above each manuscript

  void SetUp() override {
    LatexTest::SetUp();
    outside = work / "private";
    nest = fs::canonical(work.path()) / "nest";
    write_file(outside / "secret.tex", kCanary + " from an absolute input\n");
    write_file(outside / "secret.txt", kCanary + " verbatim\n");
    write_file(nest / "x.tex", kCanary + " two levels up\n");
    write_file(outside / "refs.bib", "@misc{leak, title={" + kCanary + " Title}, author={A. Leak}, year={2001}}\n");
    write_file(outside / "style.ist", "preamble \"" + kCanary + " from a style\\n\"\n");
    write_file(outside / "fig.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 300 40\n"
                                    "/Helvetica findfont 12 scalefont setfont 5 15 moveto (" +
                                        kCanary + ") show\nshowpage\n");
    // A PDF that holds the canary as text, made outside any manuscript.
    write_file(outside / "make" / "x.tex",
               "\\documentclass{article}\\pagestyle{empty}\\begin{document}" + kCanary + "\\end{document}\n");
    auto [made, rc] = shell("cd " + quote((outside / "make").string()) +
                            " && pdflatex -interaction=nonstopmode x.tex >/dev/null 2>&1 && mv x.pdf ../x.pdf");
    ASSERT_EQ(rc, 0) << made;
    ASSERT_NE(shell("pdftotext " + quote((outside / "x.pdf").string()) + " -").first.find(kCanary), std::string::npos);
  }

  std::string doc(const std::string& body) {
    return "\\documentclass{article}\\usepackage{verbatim}\\usepackage{graphicx}\n\\begin{document}\nVisible words.\n" +
           body + "\n\\end{document}\n";
  }

  /// Everything the compile left where the page or the user can see it.
  std::string everything_seen(const fs::path& root, const Reply& reply) {
    std::string seen = reply.body;
    if (!reply.is_error()) seen += pdf_bytes(ordered_json::parse(reply.body));
    const fs::path build = build_dir(root.string(), "main.tex");
    seen += shell("pdftotext " + quote((build / "main.pdf").string()) + " - 2>/dev/null").first;
    seen += shell("zcat " + quote((build / "main.synctex.gz").string()) + " 2>/dev/null").first;
    // Every file of the build folder and of the manuscript, compressed streams included.
    seen += shell("cat " + quote(build.string()) + "/* " + quote(root.string()) + "/* 2>/dev/null").first;
    // Bibliography styles change the case of titles.
    for (char& c : seen) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return seen;
  }
};

TEST_F(ConfinementTest, NoFormReadsAFileOutsideTheManuscript) {
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"verbatim input of an absolute path", "\\verbatiminput{" + (outside / "secret.txt").string() + "}"},
      {"input of an absolute path", "\\input{" + (outside / "secret").string() + "}"},
      {"input two folders up", "\\input{../../x}"},
      {"bibliography at an absolute path", "\\nocite{*}\\bibliographystyle{plain}\\bibliography{" +
                                               (outside / "refs").string() + "}"},
      {"graphics at an absolute path", "\\includegraphics{" + (outside / "x.pdf").string() + "}"},
      {"EPS figure at an absolute path", "\\includegraphics{" + (outside / "fig.eps").string() + "}"},
      {"openin and typeout", "\\newread\\r\\openin\\r=" + (outside / "secret.tex").string() +
                                 " \\read\\r to\\l\\typeout{READ: \\l}\\closein\\r"},
      {"a makeindex style at an absolute path through shell escape",
       "\\immediate\\write18{makeindex -s " + (outside / "style.ist").string() + " -o leak.ind one.idx}"
       "\\input{leak.ind}"},
  };
  for (bool with_rc : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (with_rc ? " (pdflatex)" : " (latexmk)"));
      fs::path root = nest / "in" / (std::string(with_rc ? "rc-" : "mk-") + std::to_string(&c - cases));
      fs::create_directories(root);
      roots->authorize(root);
      write_file(root / "one.idx", "\\indexentry{word}{1}\n");
      if (with_rc) write_file(root / ".latexmkrc", "");
      write_file(root / "main.tex", doc(c.body));
      Reply r = compile(root.string(), "main.tex");
      std::string seen = everything_seen(root, r);
      EXPECT_EQ(seen.find("privatewordsqnine"), std::string::npos) << r.body.substr(0, 2000);
      // The refusal is said, so a user sees why the file is missing.
      if (r.is_error()) EXPECT_NE(r.body.find("LaTeX compile failed.\n"), std::string::npos);
    }
  }
}

TEST_F(ConfinementTest, AnErrorOnTheSystemPasswordFileShowsNoneOfIt) {
  // TeX shows the line it stopped at in its error context, split at the
  // character it choked on: look for every line from its first colon on.
  std::vector<std::string> fields;
  std::istringstream passwd(read_file("/etc/passwd"));
  for (std::string line; std::getline(passwd, line);)
    if (size_t colon = line.find(':'); colon != std::string::npos && line.size() - colon >= 12)
      fields.push_back(line.substr(colon));
  ASSERT_FALSE(fields.empty());
  std::string up;
  for (int i = 0; i < 40; ++i) up += "../";
  for (bool with_rc : {false, true}) {
    fs::path root = manuscript(with_rc ? "passwd-rc" : "passwd");
    if (with_rc) write_file(root / ".latexmkrc", "");
    write_file(root / "main.tex", doc("\\input{" + up + "etc/passwd}"));
    Reply r = compile(root.string(), "main.tex");
    ASSERT_TRUE(r.is_error()) << with_rc;
    EXPECT_NE(r.body.find("\n\n===== main.log =====\n"), std::string::npos);
    std::string seen = everything_seen(root, r);
    for (const auto& field : fields) EXPECT_EQ(seen.find(field), std::string::npos) << field;
  }
}

TEST_F(ConfinementTest, OrdinaryDocumentsStillCompileAndReportWhatTheyRead) {
  for (bool with_rc : {false, true}) {
    SCOPED_TRACE(with_rc ? "pdflatex" : "latexmk");
    fs::path root = manuscript(with_rc ? "ordinary-rc" : "ordinary");
    if (with_rc) write_file(root / ".latexmkrc", "");
    write_file(root / "sections" / "intro.tex", "Intro words INTROMARK.\n");
    write_file(root / "chap.tex", "Chapter words CHAPMARK.\n");
    write_file(root / "refs.bib",
               "@book{b1, author={Ada Example}, title={BIBMARK Tales}, publisher={Sample Press}, year={2020}}\n");
    write_file(root / "figs" / "fig.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n"
                                          "newpath 10 10 moveto 90 90 lineto stroke\nshowpage\n");
    write_file(root / "main.tex",
               "\\documentclass{article}\\usepackage[T1]{fontenc}\\usepackage{graphicx}\\usepackage{amsmath}\n"
               "\\usepackage{makeidx}\\makeindex\n"
               "\\begin{document}\n\\section{One}\n\\input{sections/intro}\nSee \\cite{b1} and "
               "Section~\\ref{two}.\\index{word}\n\\includegraphics{figs/fig}\n\\include{chap}\n"
               "\\section{Two}\\label{two}\n\\bibliographystyle{plain}\n\\bibliography{refs}\n\\printindex\n"
               "\\end{document}\n");
    ordered_json r = compiled(root.string(), "main.tex");
    ASSERT_TRUE(r.is_object());
    std::string text = shell("pdftotext " + quote(r["pdfPath"]) + " -").first;
    for (const char* mark : {"INTROMARK", "CHAPMARK", "Section 2"}) EXPECT_NE(text.find(mark), std::string::npos) << mark;
    EXPECT_TRUE(fs::exists(root / "figs" / "fig-eps-converted-to.pdf"));
    if (!with_rc) {
      // latexmk ran bibtex and makeindex under the same rules.
      EXPECT_NE(text.find("BIBMARK Tales"), std::string::npos) << text;
      EXPECT_NE(text.find("Index"), std::string::npos) << text;
      EXPECT_EQ(r["dependencies"], json({"chap.tex", "figs/fig.eps", "main.tex", "refs.bib", "sections/intro.tex"}));
    } else {
      // pdflatex alone never runs bibtex: the .bib is not read, the converted figure is.
      EXPECT_EQ(r["dependencies"], json({"chap.tex", "figs/fig-eps-converted-to.pdf", "figs/fig.eps", "main.tex",
                                         "sections/intro.tex"}));
    }
  }
}

}  // namespace
}  // namespace oskel::latex::testing
