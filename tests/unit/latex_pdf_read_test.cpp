/*
 * Checks what happens around a compiler run's output files: reading the PDF under a size limit,
 * deciding whether a PDF belongs to the current compile, and shortening a long log. The freshness
 * rule is tested with made-up times, and a separate test ties the clock behind it to the stamps of
 * real files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "latex/compile.hpp"
#include "latex/compiler_run.hpp"
#include "support/test_app.hpp"

namespace oskel::latex {
namespace {

namespace fs = std::filesystem;

// A missing path and a folder give the same result, while a file that is too large has its own, so
// callers can tell the two apart.
TEST(ReadPdf, SizeLimitIsInclusiveAndCheckedBeforeReading) {
  testing::TempDir dir;
  const fs::path pdf = dir / "m.pdf";
  std::string out;
  EXPECT_EQ(read_pdf(pdf, out), PdfRead::Missing);
  EXPECT_EQ(read_pdf(dir.path(), out), PdfRead::Missing);  // a folder is no PDF

  std::ofstream(pdf) << "%PDF-1.5";
  ASSERT_EQ(read_pdf(pdf, out), PdfRead::Ok);
  EXPECT_EQ(out, "%PDF-1.5");

  // truncate lengthens the file with zero bytes, so the limit is reached exactly without composing
  // a buffer of that size.
  ASSERT_EQ(truncate(pdf.c_str(), kMaxPdfBytes), 0);
  ASSERT_EQ(read_pdf(pdf, out), PdfRead::Ok);
  EXPECT_EQ(out.size(), kMaxPdfBytes);

  // Far larger than memory would like: refused from its size alone.
  ASSERT_EQ(truncate(pdf.c_str(), kMaxPdfBytes + 1), 0);
  EXPECT_EQ(read_pdf(pdf, out), PdfRead::TooLarge);
  // The cast widens the 1 before the shift, since shifting a plain int by 40 is undefined. The
  // file then claims 1 TiB but takes up almost no disk space.
  ASSERT_EQ(truncate(pdf.c_str(), off_t(1) << 40), 0);
  EXPECT_EQ(read_pdf(pdf, out), PdfRead::TooLarge);
}

TEST(PdfIsFresh, OnlyThisCompilesPdfCounts) {
  using namespace std::chrono_literals;
  const FileTime start = 1000s;
  struct Case {
    const char* compiler;
    std::optional<FileTime> mtime;
    bool fresh;
  } cases[] = {
      {"pdflatex", std::nullopt, false},
      {"pdflatex", start - 1ns, false},  // left by an earlier compile
      {"pdflatex", start, true},         // the same tick of the file clock
      {"pdflatex", start + 2s, true},
      {"tectonic", start - 1s, false},
      {"latexmk", std::nullopt, false},
      {"latexmk", start - 60s, true},  // up to date: latexmk did not need to write it
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_is_fresh(c.compiler, start, c.mtime), c.fresh) << c.compiler;
}

TEST(PdfIsFresh, FileClockNeverRunsAheadOfWhatFilesAreStamped) {
  testing::TempDir dir;
  // Read before the write: a clock ahead of the file stamps would make a PDF written at once look
  // older than its own compile.
  FileTime before = file_clock_now();
  std::ofstream(dir / "new.pdf") << "x";
  auto stamped = file_mtime(dir / "new.pdf");
  ASSERT_TRUE(stamped);
  EXPECT_GE(*stamped, before);
  EXPECT_FALSE(file_mtime(dir / "missing.pdf"));
}

TEST(CutLogToTail, ALongLogKeepsItsLastLinesAndSaysSo) {
  testing::TempDir dir;
  const fs::path log = dir / "main.log";
  std::string text;
  for (int i = 0; text.size() < 10'000; ++i) text += "line " + std::to_string(i) + "\n";
  std::ofstream(log) << text;
  cut_log_to_tail(log, 20'000, 1'000);
  EXPECT_EQ(testing::read_file(log), text) << "a log within the limit stays as it is";
  // The second argument is the size that triggers the cut and the third is about how much of the
  // end is kept.
  cut_log_to_tail(log, 5'000, 1'000);
  std::string cut = testing::read_file(log);
  // The extra 60 bytes leave room for the notice line put in front of the kept text.
  EXPECT_LE(cut.size(), 1'000u + 60u);
  EXPECT_TRUE(cut.starts_with("[oskel: the first ")) << cut.substr(0, 80);
  std::string rest = cut.substr(cut.find('\n') + 1);
  EXPECT_TRUE(text.ends_with(rest));
  EXPECT_TRUE(rest.starts_with("line ")) << "cut at a line start";
  // The notice's opening text is 18 characters long, so the number starts at index 18 and runs to
  // the next space. It has to equal the count of bytes dropped from the front.
  EXPECT_EQ(std::to_string(text.size() - rest.size()), cut.substr(18, cut.find(' ', 18) - 18));
}

}  // namespace
}  // namespace oskel::latex
