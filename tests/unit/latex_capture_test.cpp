/*
 * Checks how compiler output and LaTeX log files are cut down to a bounded text. tail and Capture
 * keep the end of a text, read_file_tail reads the end of a file, collect_log_tails builds headed
 * sections from a build folder, and join_within shares one limit between the output and such
 * sections. Where a text is too long its start is dropped, and the cut must not leave part of a
 * character behind.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "latex/compiler_run.hpp"
#include "support/test_app.hpp"

namespace oskel::latex {
namespace {

namespace fs = std::filesystem;

using testing::write_file;

TEST(Tail, KeepsTheLastBytesOnACharacterBoundary) {
  std::string exact(kTailBytes, 'a');
  EXPECT_EQ(tail(exact), exact);
  EXPECT_EQ(tail(""), "");

  // The cut of a 120,001-byte text falls inside "€" (3 bytes): the rest of
  // that character goes too.
  std::string text = "x€" + std::string(kTailBytes - 2, 'b');
  // The 4 bytes of x€ and kTailBytes - 2 of b are 2 over the limit. Dropping 2 takes x and the
  // first byte of €; its other 2 bytes must go as well, which leaves the b's alone.
  ASSERT_EQ(text.size(), kTailBytes + 2);
  std::string cut = tail(text);
  EXPECT_EQ(cut, std::string(kTailBytes - 2, 'b'));

  std::string two = "é" + std::string(kTailBytes - 1, 'c');  // cut after the first byte of "é"
  EXPECT_EQ(tail(two).size(), kTailBytes - 1);
}

TEST(Capture, BoundedAndEndsWithTheLastLine) {
  Capture c;
  std::string last;
  size_t total = 0;
  for (int i = 0; total < 1'000'000; ++i) {
    last = "line " + std::to_string(i) + " ä";
    c.add_line(last);
    total += last.size() + 1;
  }
  std::string out = c.finish();
  EXPECT_LE(out.size(), kTailBytes);
  // A UTF-8 character has at most 4 bytes, so moving a cut to the next boundary costs 3 bytes at
  // the most.
  EXPECT_GE(out.size(), kTailBytes - 3);
  EXPECT_TRUE(out.ends_with(last + "\n"));
  // Continuation bytes have the form 10xxxxxx; the text must not start with one.
  EXPECT_NE(static_cast<unsigned char>(out[0]) & 0xC0, 0x80);
}

TEST(Capture, FinalLineAndEmptyLines) {
  Capture c;
  c.add_line("a");
  c.add_line("");
  c.add_line("b");
  EXPECT_EQ(c.finish(), "a\n\nb\n");
}

TEST(CollectLogTails, SectionsInOrderForNonBlankFiles) {
  testing::TempDir dir;
  EXPECT_EQ(collect_log_tails(dir.path(), "main.tex"), "");
  write_file(dir / "main.log", "");
  write_file(dir / "main.blg", "bib warning\n");
  write_file(dir / "main.bbl", " \n\t\n");
  // The folder part of the name plays no role in finding the files. The empty log and the bbl of
  // mere white space give no section, not even a heading.
  EXPECT_EQ(collect_log_tails(dir.path(), "chapters/main.tex"), "\n\n===== main.blg =====\nbib warning\n");

  write_file(dir / "main.log", "log text");
  write_file(dir / "main.bbl", "\\begin{thebibliography}");
  EXPECT_EQ(collect_log_tails(dir.path(), "main.tex"),
            "\n\n===== main.log =====\nlog text\n\n===== main.blg =====\nbib warning\n\n\n===== main.bbl "
            "=====\n\\begin{thebibliography}");
}

TEST(CollectLogTails, LeavesOutABibtexReportOlderThanADatabaseItRead) {
  // LaTeX stopped before BibTeX ran again: the report of the earlier run says an
  // entry is missing that the .bib has since been given.
  testing::TempDir build;
  testing::TempDir root;
  write_file(build / "main.log", "log text");
  write_file(build / "main.blg",
             "This is BibTeX\nDatabase file #1: refs.bib\nWarning--I didn't find a database entry for \"k\"\n");
  write_file(root / "refs.bib", "@book{k, title = {T}}\n");
  write_file(root / "other.bib", "");
  // File times are set relative to the report's own, so the outcome does not depend on how fast
  // the files were written. other.bib is newer from the start, but the report does not name it, so
  // it must not count.
  const auto blg_time = fs::last_write_time(build / "main.blg");
  fs::last_write_time(root / "refs.bib", blg_time - std::chrono::seconds(60));
  fs::last_write_time(root / "other.bib", blg_time + std::chrono::seconds(60));
  EXPECT_NE(collect_log_tails(build.path(), "main.tex", root.path()).find("===== main.blg"), std::string::npos)
      << "a .bib older than the report: the report stands";
  EXPECT_NE(collect_log_tails(build.path(), "main.tex").find("===== main.blg"), std::string::npos)
      << "without the sources' folder nothing is judged";

  fs::last_write_time(root / "refs.bib", blg_time + std::chrono::seconds(60));
  EXPECT_EQ(collect_log_tails(build.path(), "main.tex", root.path()), "\n\n===== main.log =====\nlog text");

  // A database BibTeX found elsewhere (not in the folder) judges nothing.
  write_file(build / "main.blg", "Database file #1: IEEEabrv.bib\nWarning--empty journal in k\n");
  // Rewriting the report changed its time; putting it back keeps both .bib files 60 seconds newer,
  // so the section stays because the report names neither.
  fs::last_write_time(build / "main.blg", blg_time);
  EXPECT_NE(collect_log_tails(build.path(), "main.tex", root.path()).find("===== main.blg"), std::string::npos);
}

TEST(CollectLogTails, ReadsOnlyTheEndAndDecodesSplitCharactersLossily) {
  testing::TempDir dir;
  // TeX wraps its log at a byte count, splitting "ä" into two lines.
  std::string log = std::string(300'000, 'h') + "\n" + "broken \xC3\n\xA4 end\n";
  write_file(dir / "m.log", log);
  std::string out = collect_log_tails(dir.path(), "m.tex");
  ASSERT_TRUE(out.starts_with("\n\n===== m.log =====\n"));
  std::string body = out.substr(std::string("\n\n===== m.log =====\n").size());
  EXPECT_LE(body.size(), kTailBytes);
  EXPECT_TRUE(body.ends_with("broken \xEF\xBF\xBD\n\xEF\xBF\xBD end\n")) << body.substr(body.size() - 40);
}

TEST(JoinWithin, HeadingsStayAndLongTextsShareWhatIsLeft) {
  const std::vector<LogTail> tails{{"\n\n===== m.log =====\n", std::string(200'000, 'L') + "log end"},
                                   {"\n\n===== m.blg =====\n", "short blg"},
                                   {"\n\n===== m.bbl =====\n", std::string(30'000, 'B') + "bbl end"}};
  const std::string log = std::string(300'000, 'O') + "output end";
  std::string out = join_within(log, tails, kTailBytes);
  EXPECT_LE(out.size(), kTailBytes);
  EXPECT_GT(out.size(), kTailBytes - 4);
  for (const char* kept : {"output end", "\n\n===== m.log =====\n", "log end", "\n\n===== m.blg =====\nshort blg",
                           "\n\n===== m.bbl =====\n", "bbl end"})
    EXPECT_NE(out.find(kept), std::string::npos) << kept;
  // The short text whole, the 30 KB one whole too (under its share), and the
  // two long ones alike with the rest.
  EXPECT_NE(out.find(std::string(30'000, 'B') + "bbl end"), std::string::npos);
  // The output comes first, so the position of the first heading is its length; log_part is the
  // distance between two headings less the heading itself. A difference of 1 is allowed for an odd
  // remainder.
  size_t output_part = out.find("\n\n===== m.log");
  size_t log_part = out.find("\n\n===== m.blg") - output_part - std::string("\n\n===== m.log =====\n").size();
  EXPECT_LE(output_part > log_part ? output_part - log_part : log_part - output_part, 1u);

  // Everything fits: nothing is cut.
  EXPECT_EQ(join_within("out", {{"\n\n===== a.log =====\n", "x"}}, 1000), "out\n\n===== a.log =====\nx");
  EXPECT_EQ(join_within("out", {}, 2), "ut");
  // A cut never splits a character.
  EXPECT_EQ(join_within("\xC3\xA4\xC3\xA4", {}, 3), "\xC3\xA4");
}

TEST(ReadFileTail, SeeksToTheEnd) {
  testing::TempDir dir;
  write_file(dir / "f", "0123456789");
  EXPECT_EQ(read_file_tail(dir / "f", 4), "6789");
  // A limit beyond the 10 bytes gives the whole file; the seek must not go before its start.
  EXPECT_EQ(read_file_tail(dir / "f", 100), "0123456789");
  EXPECT_EQ(read_file_tail(dir / "missing", 4), std::nullopt);
  EXPECT_EQ(read_file_tail(dir.path(), 4), std::nullopt);  // a folder
}

}  // namespace
}  // namespace oskel::latex
