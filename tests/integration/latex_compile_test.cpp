// Real compiles with Debian's TeX (latexmk, pdflatex, bibtex, SyncTeX).
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "integration/latex_fixture.hpp"

namespace oskel::latex::testing {
namespace {

// Runs the `latex_compile` command on manuscripts written by each test and checks the reply, the
// build folder, the PDF's text and the processes left behind. `manuscript` supplies a project
// root, `compiled` the value of a successful compile and `compile` the raw reply, while
// `build_dir` tells where the results lie for a root and main file. A `latexmkrc` or `.latexmkrc`
// in the root switches from latexmk to pdflatex, and many tests loop over both. `start_compile`
// and `eventually` serve the test that needs two compiles at once. This main file puts its chapter
// on page 2 and cites the one entry of `kBib`.
const char* kMain = R"(\documentclass{article}
\begin{document}
\section{Introduction}
Opening words \cite{example24}.
\newpage
\input{chapter}
\bibliographystyle{plain}
\bibliography{refs}
\end{document}
)";
// The marker occurs in no other source, so finding it in the PDF's text proves that `\input` was
// followed.
const char* kChapter = "Second file ZEBRAMARK on its own page.\n";
// The entry's key matches the `\cite` in `kMain`. Its title stands only here, so it reaches the
// PDF only through bibtex.
const char* kBib = R"(@book{example24,
  author = {Ada Example},
  title = {Typesetting Tales},
  publisher = {Sample Press},
  year = {2024}
}
)";

// Works on `ordered_json`, which keeps insertion order, so a test can check the order of a reply's
// keys and not just their presence.
std::vector<std::string> keys(const ordered_json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

// Moves on by one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

class CompileTest : public LatexTest {};

TEST_F(CompileTest, LatexmkBuildsATwoFileManuscriptWithBibliography) {
  fs::path root = manuscript("paper");
  write_file(root / "main.tex", kMain);
  write_file(root / "chapter.tex", kChapter);
  write_file(root / "refs.bib", kBib);

  ordered_json r = compiled(root.string(), "main.tex");
  ASSERT_TRUE(r.is_object());
  // A vector comparison: an added, missing or reordered key fails.
  EXPECT_EQ(keys(r), (std::vector<std::string>{"pdfPath", "pdfDataUrl", "compiler", "log", "dependencies"}));
  // What the build read inside the manuscript, .bib included (latexmk's make rule).
  EXPECT_EQ(r["dependencies"], json({"chapter.tex", "main.tex", "refs.bib"}));
  EXPECT_EQ(r["compiler"], "latexmk");
  const fs::path build = build_dir(root.string(), "main.tex");
  EXPECT_EQ(r["pdfPath"], (build / "main.pdf").string());
  // The data URL has to carry the same bytes as the file that `pdfPath` names.
  EXPECT_EQ(pdf_bytes(r), read_file(build / "main.pdf"));
  EXPECT_NE(r["log"].get<std::string>().find("Latexmk"), std::string::npos);

  auto [info, info_rc] = shell("pdfinfo " + quote(r["pdfPath"]));
  EXPECT_EQ(info_rc, 0) << info;
  // One page for the opening text and bibliography would be wrong: `\newpage` in `kMain` makes it
  // two.
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  auto [text, text_rc] = shell("pdftotext " + quote(r["pdfPath"]) + " -");
  EXPECT_NE(text.find("Typesetting Tales"), std::string::npos) << text;  // bibtex ran
  EXPECT_NE(text.find("[1]"), std::string::npos) << text;                 // and the citation resolved
  EXPECT_NE(text.find("ZEBRAMARK"), std::string::npos);

  // SyncTeX maps each file's lines to their pages.
  auto view = [&](const std::string& input_line) {
    return shell("cd " + quote(root.string()) + " && synctex view -i " + quote(input_line) + " -o " +
                 quote(r["pdfPath"]))
        .first;
  };
  EXPECT_NE(view("4:1:main.tex").find("Page:1"), std::string::npos);
  EXPECT_NE(view("1:1:chapter.tex").find("Page:2"), std::string::npos);

  // The page reads the same SyncTeX file through the project command.
  json sync = app.value("project_read_synctex", {{"root", root.string()}, {"relPath", "main.tex"}});
  ASSERT_TRUE(sync.is_object());
  std::string gz;
  ASSERT_TRUE(base64_decode(sync["gzBase64"].get<std::string>(), gz));
  // Compared while still compressed: the command hands over the file as it is on disk.
  EXPECT_EQ(gz, read_file(build / "main.synctex.gz"));

  // An edit and a second compile in the same build folder.
  write_file(root / "chapter.tex", "Changed text GIRAFFEMARK.\n");
  ordered_json again = compiled(root.string(), "main.tex");
  EXPECT_NE(shell("pdftotext " + quote(again["pdfPath"]) + " -").first.find("GIRAFFEMARK"), std::string::npos);
}

TEST_F(CompileTest, ManuscriptLatexmkrcMeansPdflatexTwiceAndItsRcNeverRuns) {
  fs::path root = manuscript("with-rc");
  write_file(root / "main.tex", kMain);
  write_file(root / "chapter.tex", kChapter);
  write_file(root / "refs.bib", kBib);
  // Two traps: the first line would leave PWNED as soon as latexmk read the file, the second would
  // leave PWNED2 when latexmk called its configured pdflatex.
  write_file(root / ".latexmkrc", "system('touch PWNED');\n$pdflatex = 'touch PWNED2; pdflatex %O %S';\n");

  ordered_json r = compiled(root.string(), "main.tex");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["compiler"], "pdflatex");
  const std::string log = r["log"];
  // pdfTeX prints its banner once per run, so two banners mean two runs.
  EXPECT_EQ(count(log, "This is pdfTeX"), 2u) << log;
  // pdfTeX names the form of shell escape in its banner: only TeX Live's
  // restricted one (its vetted programs, for EPS figures) may be on.
  EXPECT_EQ(count(log, "restricted \\write18 enabled"), 2u) << log;
  // This shorter text is also part of "restricted \write18 enabled". With two hits for each, no
  // banner is left that announces the unrestricted form.
  EXPECT_EQ(count(log, "write18 enabled"), 2u) << log;
  EXPECT_FALSE(fs::exists(root / "PWNED"));
  EXPECT_FALSE(fs::exists(root / "PWNED2"));
  // latexmk keeps its database in this file, so its absence shows that latexmk did not take part.
  EXPECT_FALSE(fs::exists(build_dir(root.string(), "main.tex") / "main.fdb_latexmk"));
  EXPECT_EQ(shell("pdfinfo " + quote(r["pdfPath"])).second, 0);
}

TEST_F(CompileTest, NamesWithSpacesAndNonAsciiCharacters) {
  for (bool with_rc : {false, true}) {
    fs::path root = manuscript(with_rc ? "Manu skript ä rc" : "Manu skript ä");
    // The name without a leading dot counts as well, and an empty file is enough: its presence
    // decides, not its content.
    if (with_rc) write_file(root / "latexmkrc", "");
    const std::string main = "Kapitel über/mein Papier.tex";
    write_file(root / main, "\\documentclass{article}\\begin{document}Grüße aus dem Text.\\end{document}\n");
    ordered_json r = compiled(root.string(), main);
    ASSERT_TRUE(r.is_object()) << with_rc;
    EXPECT_EQ(r["compiler"], with_rc ? "pdflatex" : "latexmk");
    // The PDF takes the stem of the main file and lies at the top of the build folder, not under
    // "Kapitel über".
    EXPECT_EQ(r["pdfPath"], (build_dir(root.string(), main) / "mein Papier.pdf").string());
    EXPECT_EQ(shell("pdfinfo " + quote(r["pdfPath"])).second, 0);
    EXPECT_TRUE(fs::exists(build_dir(root.string(), main) / "mein Papier.synctex.gz"));
    json sync = app.value("project_read_synctex", {{"root", root.string()}, {"relPath", main}});
    EXPECT_TRUE(sync.is_object()) << with_rc;
  }
}

TEST_F(CompileTest, IncludedFilesInSubFoldersWriteTheirAuxBesideTheBuild) {
  // \include writes each part's .aux under the build folder at the part's own path, so the
  // build folder needs the manuscript's sub-folders; latexmk and pdflatex alike.
  for (bool with_rc : {false, true}) {
    // Each pass has a manuscript of its own, so the second cannot profit from folders the first
    // one made.
    fs::path root = manuscript(with_rc ? "book rc" : "book");
    if (with_rc) write_file(root / "latexmkrc", "");
    // The three parts cover a plain sub-folder, a nested one with a non-ASCII file name, and one
    // with a space.
    write_file(root / "main.tex",
               "\\documentclass{book}\\begin{document}\\include{chapters/intro}\\include{chapters/deep/Ähnlich}"
               "\\include{Teil zwei/rest}\\end{document}\n");
    write_file(root / "chapters" / "intro.tex", "\\chapter{Intro}\\label{c:intro} ELKMARK.\n");
    // The reference resolves to "chapter 1" only if a later run reads the label that `intro` left
    // in its .aux file, so the text check below covers reading as well as writing.
    write_file(root / "chapters" / "deep" / "Ähnlich.tex", "\\chapter{Deep} See chapter~\\ref{c:intro}. OTTERMARK.\n");
    write_file(root / "Teil zwei" / "rest.tex", "\\chapter{Rest} WALRUSMARK.\n");
    // A folder without any TeX source, to be left out when the sub-folders are recreated.
    fs::create_directories(root / ".git" / "objects");
    ordered_json r = compiled(root.string(), "main.tex");
    ASSERT_TRUE(r.is_object()) << with_rc;
    const std::string text = shell("pdftotext " + quote(r["pdfPath"]) + " -").first;
    for (const char* mark : {"ELKMARK", "OTTERMARK", "WALRUSMARK", "See chapter 1"})
      EXPECT_NE(text.find(mark), std::string::npos) << mark << " (" << with_rc << ")\n" << text;
    const fs::path build = build_dir(root.string(), "main.tex");
    EXPECT_TRUE(fs::exists(build / "chapters" / "deep" / "Ähnlich.aux"));
    EXPECT_TRUE(fs::exists(build / "Teil zwei" / "rest.aux"));
    // Only folders that hold TeX sources are made there.
    EXPECT_FALSE(fs::exists(build / ".git"));
  }
}

TEST_F(CompileTest, BrokenDocumentFailsWithTheLogTails) {
  fs::path root = manuscript("broken");
  write_file(root / "main.tex", "\\documentclass{article}\\begin{document}\n\\undefinedmacro\n\\end{document}\n");
  // Both passes share one manuscript, so latexmk has to come first: once written, the rc file
  // stays.
  for (bool with_rc : {false, true}) {
    if (with_rc) write_file(root / ".latexmkrc", "");
    Reply r = compile(root.string(), "main.tex");
    ASSERT_TRUE(r.is_error());
    EXPECT_TRUE(r.body.starts_with("LaTeX compile failed.\n")) << r.body.substr(0, 200);
    EXPECT_NE(r.body.find("\n\n===== main.log =====\n"), std::string::npos);
    EXPECT_NE(r.body.find("Undefined control sequence"), std::string::npos);
    EXPECT_NE(r.body.find("./main.tex:2:"), std::string::npos);  // -file-line-error
    // The fixed first line comes on top of the allowance; everything after it, headings included,
    // has to fit into `kTailBytes`.
    EXPECT_LE(r.body.size(), std::string("LaTeX compile failed.\n").size() + kTailBytes);
  }
}

TEST_F(CompileTest, AFailedCompileKeepsTheSyncTexOfThePdfThatStays) {
  for (bool with_rc : {false, true}) {
    SCOPED_TRACE(with_rc ? "pdflatex" : "latexmk");
    fs::path root = manuscript(with_rc ? "sync-rc" : "sync");
    if (with_rc) write_file(root / ".latexmkrc", "");
    write_file(root / "main.tex", "\\documentclass{article}\\begin{document}\nGood words.\n\\end{document}\n");
    ASSERT_TRUE(compiled(root.string(), "main.tex").is_object());
    const fs::path build = build_dir(root.string(), "main.tex");
    // Kept in memory, so that the checks after the failed compile compare content and not just the
    // files' existence.
    const std::string pdf = read_file(build / "main.pdf");
    const std::string synctex = read_file(build / "main.synctex.gz");
    ASSERT_FALSE(synctex.empty());

    // A failure before any page: the old PDF stays, and so does its SyncTeX.
    write_file(root / "main.tex", "\\documentclass{article}\\begin{document}\nGood words.\n\\undefinedmacro\n\\end{document}\n");
    ASSERT_TRUE(compile(root.string(), "main.tex").is_error());
    EXPECT_EQ(read_file(build / "main.pdf"), pdf);
    EXPECT_EQ(read_file(build / "main.synctex.gz"), synctex);
    json sync = app.value("project_read_synctex", {{"root", root.string()}, {"relPath", "main.tex"}});
    EXPECT_TRUE(sync.is_object()) << sync.dump().substr(0, 200);
    EXPECT_NE(shell("cd " + quote(root.string()) + " && synctex view -i 2:1:main.tex -o " + quote((build / "main.pdf").string()))
                  .first.find("Page:1"),
              std::string::npos);

    // A failure after a page: pdfTeX removes the PDF, and no SyncTeX is left to describe it.
    write_file(root / "main.tex",
               "\\documentclass{article}\\begin{document}\nGood words.\n\\newpage More\\undefinedmacro\n\\end{document}\n");
    ASSERT_TRUE(compile(root.string(), "main.tex").is_error());
    // Asks only that the two files exist together or not at all; a SyncTeX file without its PDF,
    // or the reverse, is the failure.
    EXPECT_EQ(fs::exists(build / "main.pdf"), fs::exists(build / "main.synctex.gz"));

    // Mended: a new PDF with its own SyncTeX, and nothing set aside is left.
    write_file(root / "main.tex", "\\documentclass{article}\\begin{document}\nMended words.\n\\end{document}\n");
    ASSERT_TRUE(compiled(root.string(), "main.tex").is_object());
    EXPECT_TRUE(fs::exists(build / "main.synctex.gz"));
    for (auto& entry : fs::directory_iterator(build))
      EXPECT_EQ(entry.path().filename().string().find("kept"), std::string::npos) << entry.path();
  }
}

TEST_F(CompileTest, ALongFailureKeepsTheHeadingOfEveryLogFile) {
  fs::path root = manuscript("long-failure");
  write_file(root / ".latexmkrc", "");  // pdflatex: its log is the build folder's
  // 4,000 lines of output, then an error.
  write_file(root / "main.tex",
             "\\documentclass{article}\\begin{document}\n\\newcount\\n\\loop\\typeout{a line of chatter that fills the log "
             "\\the\\n}\\advance\\n by 1 \\ifnum\\n<4000 \\repeat\n\\undefinedmacro\n\\end{document}\n");
  // Thousands of lines land in both the compiler's output and main.log, so the reply has to be
  // shortened.
  Reply r = compile(root.string(), "main.tex");
  ASSERT_TRUE(r.is_error());
  const std::string head = "LaTeX compile failed.\n";
  ASSERT_TRUE(r.body.starts_with(head)) << r.body.substr(0, 200);
  EXPECT_LE(r.body.size(), head.size() + kTailBytes);
  // The heading separates the compiler's output from the log file. It sits in the middle of the
  // reply, where a simple cut to the last bytes could lose it.
  size_t heading = r.body.find("\n\n===== main.log =====\n");
  ASSERT_NE(heading, std::string::npos) << r.body.substr(0, 300);
  // Both the compiler's output and the log file end with the error.
  EXPECT_NE(r.body.substr(0, heading).find("Undefined control sequence"), std::string::npos);
  EXPECT_NE(r.body.substr(heading).find("Undefined control sequence"), std::string::npos);
}

TEST_F(CompileTest, RunawayDocumentEndsAtTheLimitLeavingNoProcess) {
  // Short enough for a test, and reported back in the message below as "2 s".
  use_settings({.run_limit = std::chrono::milliseconds(2000)});
  fs::path root = manuscript("runaway");
  // `\x` expands to itself, so TeX loops without output and without using more memory; nothing but
  // the time limit ends it.
  write_file(root / "main.tex", "\\documentclass{article}\\begin{document}\n\\def\\x{\\x}\\x\n\\end{document}\n");
  // Identifies this root and main file, which lets the search below find their compiler processes
  // among all others.
  const std::string key = build_key(root.string(), "main.tex");
  for (bool with_rc : {false, true}) {  // latexmk's pdflatex is a grandchild
    if (with_rc) write_file(root / ".latexmkrc", "");
    auto start = std::chrono::steady_clock::now();
    Reply r = compile(root.string(), "main.tex");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.is_error());
    EXPECT_TRUE(r.body.starts_with("LaTeX compile timed out.\nIt was stopped after 2 s: the document may not terminate"))
        << r.body.substr(0, 300);
    // The extra 1.5 s is the room for ending the processes and sending the reply.
    EXPECT_LT(took, std::chrono::milliseconds(2000 + 1500)) << with_rc;
    // Killed processes may take a moment to vanish from /proc.
    std::vector<std::string> left;
    // Up to 40 looks 50 ms apart, about 2 s in all.
    for (int i = 0; i < 40; ++i) {
      left = processes_mentioning(key);
      if (left.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The text after `<<` is evaluated only on failure, when `left` is not empty, so `front()` has
    // an element to return.
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

TEST_F(CompileTest, RequestsRefusedBeforeAnyCompilerRuns) {
  fs::path root = manuscript("checks");
  write_file(root / "main.tex", "x");
  fs::path outside = work / "outside";
  write_file(outside / "o.tex", "x");
  // The link lies inside the root but leads out of it. Its target exists, so the refusal cannot
  // come from a missing file.
  fs::create_symlink(outside / "o.tex", root / "link.tex");
  // A complete manuscript that was not set up through `manuscript`, so its root is not open.
  write_file(work / "never-opened" / "main.tex", "x");

  // 4093 letters plus ".tex" make 4097 bytes, one more than allowed. The 4096-byte name below
  // passes the length check and fails only because no such file exists.
  std::string long_path(4097 - 4, 'a');
  long_path += ".tex";
  std::string max_path = std::string(4096 - 4, 'a') + ".tex";
  const std::string r = root.string();
  // The rows also fix the order of the checks. An overlong path under a missing root is reported
  // as too long, so length is judged before the root.
  struct Case {
    std::string root, main, error;
  } cases[] = {
      {r, long_path, "path is too long"},
      {"/definitely/missing", long_path, "path is too long"},
      {r, max_path, "file not found"},
      {r, "main.txt", "LaTeX compile target must be a .tex file"},
      {r, "main.tex.bak", "LaTeX compile target must be a .tex file"},
      {r, "tex", "LaTeX compile target must be a .tex file"},
      {r, "-output-directory=x.tex", unsafe_main_name("-x")},
      {r, "\\input{x}.tex", unsafe_main_name("\\")},
      {r, "&format.tex", unsafe_main_name("&")},
      {(work / "never-opened").string(), "main.tex", "project root is not open"},
      {"/definitely/missing", "main.tex", "project root is not open"},
      {r, "../outside/o.tex", "path escapes the project root"},
      {r, (outside / "o.tex").string(), "path escapes the project root"},
      {r, "link.tex", "path escapes the project root"},
      {r, "missing.tex", "file not found"},
  };
  // Names starting with a dash, backslash or ampersand are refused because TeX's command line
  // would take them as an option, as TeX input or as the name of a format.
  for (const auto& c : cases) {
    Reply reply = compile(c.root, c.main);
    EXPECT_TRUE(reply.is_error()) << c.main;
    EXPECT_EQ(reply.body, c.error) << c.main;
  }
  // None of the refused calls may leave even an empty build folder behind. The successful compile
  // below creates one, so this has to be checked first.
  EXPECT_FALSE(fs::exists(app_data_dir() / "latex-builds"));

  // Upper-case extensions pass the name check.
  write_file(root / "UPPER.TeX", "\\documentclass{article}\\begin{document}u\\end{document}\n");
  EXPECT_EQ(compiled(r, "UPPER.TeX")["compiler"], "latexmk");
}

TEST_F(CompileTest, RootSpelledTwoWaysHasTwoBuildFolders) {
  fs::path root = manuscript("twice");
  write_file(root / "main.tex", "\\documentclass{article}\\begin{document}t\\end{document}\n");
  ordered_json a = compiled(root.string(), "main.tex");
  // The trailing slash names the same directory, but the build folder is derived from the root as
  // it was sent, so the two calls do not share results.
  ordered_json b = compiled(root.string() + "/", "main.tex");
  ASSERT_TRUE(a.is_object() && b.is_object());
  EXPECT_NE(a["pdfPath"], b["pdfPath"]);
  EXPECT_TRUE(fs::exists(build_dir(root.string() + "/", "main.tex") / "main.pdf"));
}

TEST_F(CompileTest, NoNewPdfIsNotReportedAsSuccess) {
  fs::path root = manuscript("no-pages");
  write_file(root / ".latexmkrc", "");
  write_file(root / "main.tex", "\\documentclass{article}\\begin{document}page\\end{document}\n");
  // Leaves a valid main.pdf in the build folder, so the next compile cannot be judged by whether a
  // PDF exists.
  ASSERT_TRUE(compiled(root.string(), "main.tex").is_object());
  // pdflatex exits 0 with "No pages of output." and leaves the old PDF alone.
  write_file(root / "main.tex", "\\documentclass{article}\\begin{document}\\end{document}\n");
  // Exit status 0 and a PDF in place are both true here, and the reply still has to be the error.
  Reply r = compile(root.string(), "main.tex");
  EXPECT_EQ(r.body, "LaTeX compiler finished, but no PDF was produced.");
}

TEST_F(CompileTest, NoCompilerFoundWhenNothingIsOnThePath) {
  // Closes both places where a compiler could be found: the configured folders here and PATH on
  // the next line.
  use_settings({.tex_dirs = {}});
  ScopedEnv path("PATH", (work / "empty-bin").string());
  fs::create_directories(work / "empty-bin");
  fs::path root = manuscript("nothing");
  // Not a valid document, which does not matter, as no compiler gets to read it.
  write_file(root / "main.tex", "x");
  EXPECT_EQ(compile(root.string(), "main.tex").body,
            "No LaTeX compiler found. Install tectonic (recommended), latexmk, or pdflatex and try again.");
  // The choice of pdflatex gives the same message when it cannot be found.
  write_file(root / ".latexmkrc", "");
  EXPECT_EQ(compile(root.string(), "main.tex").body,
            "No LaTeX compiler found. Install tectonic (recommended), latexmk, or pdflatex and try again.");
}

TEST_F(CompileTest, ManuscriptCannotSupplyItsOwnCompiler) {
  // Without configured folders the compilers have to come from PATH, which is what this test
  // manipulates.
  use_settings({.tex_dirs = {}});
  // Empty, "." and relative entries would resolve inside the manuscript, the
  // compilers' working folder: latexmk looks pdflatex up there itself.
  ScopedEnv path("PATH", std::string(":.:bin:") + getenv("PATH"));
  fs::path root = manuscript("hostile");
  write_file(root / "main.tex", "\\documentclass{article}\\begin{document}safe\\end{document}\n");
  // Copies lie in the root for the empty and "." entries and in `bin` for the relative one.
  for (const char* fake : {"pdflatex", "bin/pdflatex", "tectonic", "bin/tectonic", "bibtex"}) {
    // Each script leaves its mark beside itself and exits with 0, so a run would show even if the
    // compile went on.
    write_file(root / fake, "#!/bin/sh\ntouch \"$(dirname \"$0\")/PWNED\"\nexit 0\n");
    // Without the execute permission a PATH search would pass over the scripts and the test would
    // prove nothing.
    fs::permissions(root / fake, fs::perms::owner_all);
  }
  for (bool with_rc : {false, true}) {
    if (with_rc) write_file(root / ".latexmkrc", "");
    ordered_json r = compiled(root.string(), "main.tex");
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["compiler"], with_rc ? "pdflatex" : "latexmk");
    // The banner shows that the real pdfTeX did the work.
    EXPECT_NE(r["log"].get<std::string>().find("This is pdfTeX"), std::string::npos);
    EXPECT_FALSE(fs::exists(root / "PWNED")) << with_rc;
    EXPECT_FALSE(fs::exists(root / "bin" / "PWNED")) << with_rc;
  }
}

// ---- documents as real papers are -----------------------------------------

/// Starts a compile without waiting for it.
std::future<Reply> start_compile(oskel::testing::TestApp& app, const std::string& root, const std::string& main) {
  // Shared because the callback may have to be copied, and a `std::promise` can only be moved.
  auto p = std::make_shared<std::promise<Reply>>();
  auto f = p->get_future();
  // Handed to the host's main thread, so the caller is free at once. `app` is captured by
  // reference and must live until the returned future is ready.
  app.host().post_main([&app, p, root, main] {
    IncomingCall call{"latex_compile", dump_json(json{{"root", root}, {"mainTexPath", main}}), "main",
                      [p](Reply r) { p->set_value(std::move(r)); }};
    invoke_dispatcher(app.app(), app.table(), std::move(call));
  });
  return f;
}

// The condition is tested before the clock, so it is looked at least once whatever the limit. The
// limit is not checked while `done` itself is running.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

const char* kEndless = "\\documentclass{article}\\begin{document}\nendless \\def\\x{\\x}\\x\n\\end{document}\n";

TEST_F(CompileTest, ANewCompileOfTheSameFileStopsTheRunningOne) {
  fs::path root = manuscript("fixed-meanwhile");
  write_file(root / "main.tex", kEndless);
  const std::string key = build_key(root.string(), "main.tex");
  auto looping = start_compile(app, root.string(), "main.tex");
  // Waits until pdflatex itself is running for this file, so the second compile interrupts TeX at
  // work and not a call that has yet to begin.
  ASSERT_TRUE(eventually([&] {
    for (auto& p : processes_mentioning(key))
      if (p.find("pdflatex") != std::string::npos) return true;
    return false;
  }));
  // The user mends the document and compiles again: no waiting for the limit.
  write_file(root / "main.tex", "\\documentclass{article}\\begin{document}mended\\end{document}\n");
  // Started while the first is still running; this request is what ends it.
  auto mended = start_compile(app, root.string(), "main.tex");
  ASSERT_EQ(looping.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The text tells being replaced apart from running into the time limit, which would also have
  // ended the loop.
  EXPECT_EQ(looping.get().body, kSuperseded);
  ASSERT_EQ(mended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  Reply r = mended.get();
  ASSERT_FALSE(r.is_error()) << r.body.substr(0, 400);
  EXPECT_EQ(json::parse(r.body)["compiler"], "latexmk");
  // The mended compile has finished too by now, so no process of either may remain.
  EXPECT_TRUE(eventually([&] { return processes_mentioning(key).empty(); }, std::chrono::seconds(5)));
}

TEST_F(CompileTest, APrintingLoopLeavesOnlyTheTailOfItsLog) {
  // Long enough for a heavily loaded machine (load 45 on 8 cores took more than 8 s) to start TeX
  // and print past the cap before the limit.
  use_settings({.run_limit = std::chrono::milliseconds(15000), .max_log_bytes = 64 * 1024});
  fs::path root = manuscript("chatty");
  write_file(root / ".latexmkrc", "");  // pdflatex directly: its log is the one in the build folder
  // `\message` writes to the terminal and the log on every round, so this loop grows its log until
  // it is stopped.
  write_file(root / "main.tex",
             "\\documentclass{article}\\begin{document}\n"
             "\\def\\x{\\message{a line that says the same thing again and again}\\x}\\x\n\\end{document}\n");
  Reply r = compile(root.string(), "main.tex");
  ASSERT_TRUE(r.is_error());
  EXPECT_TRUE(r.body.starts_with(timed_out_message(std::chrono::milliseconds(15000)))) << r.body.substr(0, 300);
  std::string log = read_file(build_dir(root.string(), "main.tex") / "main.log");
  // The notice at the top counts towards the 65,536 bytes as well.
  EXPECT_LE(log.size(), 64u * 1024u);
  EXPECT_TRUE(log.starts_with("[oskel: the first ")) << log.substr(0, 100);
  // What follows the notice is still TeX's own output.
  EXPECT_NE(log.find("again and again"), std::string::npos);
}

TEST_F(CompileTest, AnUnchangedRecompileReusesTheUpToDatePdf) {
  fs::path root = manuscript("unchanged");
  write_file(root / "main.tex", "\\documentclass{article}\\begin{document}same words\\end{document}\n");
  ordered_json first = compiled(root.string(), "main.tex");
  ASSERT_TRUE(first.is_object());
  fs::path pdf = build_dir(root.string(), "main.tex") / "main.pdf";
  // The time stamp is what tells a reused PDF from one built again with the same content.
  auto written = fs::last_write_time(pdf);
  ordered_json again = compiled(root.string(), "main.tex");
  ASSERT_TRUE(again.is_object());
  EXPECT_NE(again["log"].get<std::string>().find("up-to-date"), std::string::npos) << again["log"];
  EXPECT_EQ(fs::last_write_time(pdf), written) << "latexmk ran pdflatex again";
  EXPECT_EQ(pdf_bytes(again), pdf_bytes(first));
  // One line changed: a new PDF.
  write_file(root / "main.tex", "\\documentclass{article}\\begin{document}other words\\end{document}\n");
  ordered_json edited = compiled(root.string(), "main.tex");
  ASSERT_TRUE(edited.is_object());
  // Shows that the reuse above came from unchanged sources and not from skipping every later
  // compile.
  EXPECT_NE(pdf_bytes(edited), pdf_bytes(first));
}

TEST_F(CompileTest, EpsFiguresAndT1FontsAsRealPapersUseThem) {
  fs::path root = manuscript("figures");
  // pdfTeX cannot embed EPS itself, so the figure appears only if it is converted to PDF during
  // the run.
  write_file(root / "fig.eps",
             "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n"
             "newpath 10 10 moveto 90 90 lineto stroke\nshowpage\n");
  // The last line of this document asks TeX to run `touch` at once, a command that restricted
  // shell escape does not allow.
  write_file(root / "main.tex",
             "\\documentclass{article}\\usepackage[T1]{fontenc}\\usepackage{graphicx}\n"
             "\\title{A Title in Large Type}\\author{An Author}\n"
             "\\begin{document}\\maketitle\\section{A Section}\\subsection{A Subsection}\n"
             "A figure: \\includegraphics{fig}\\footnote{small words}\n"
             "\\immediate\\write18{touch escaped}\\end{document}\n");
  ordered_json r = compiled(root.string(), "main.tex");
  ASSERT_TRUE(r.is_object());
  fs::path pdf = build_dir(root.string(), "main.tex") / "main.pdf";
  // The figure was converted (restricted shell escape runs repstopdf) ...
  EXPECT_TRUE(fs::exists(root / "fig-eps-converted-to.pdf"));
  // ... while a command outside TeX's vetted list never runs.
  EXPECT_FALSE(fs::exists(root / "escaped"));
  // T1 text in every size (title, headings, footnotes) in vector fonts, not
  // bitmaps made on the first compile.
  auto [fonts, status] = shell("pdffonts " + quote(pdf.string()));
  // A failed `pdffonts` would list no fonts and so pass the next check.
  ASSERT_EQ(status, 0) << fonts;
  // Bitmap fonts appear in this listing as Type 3.
  EXPECT_EQ(fonts.find("Type 3"), std::string::npos) << fonts;
  // Makes sure fonts were listed at all, as an empty table also contains no "Type 3".
  EXPECT_NE(fonts.find("Type 1"), std::string::npos) << fonts;
}

}  // namespace
}  // namespace oskel::latex::testing
