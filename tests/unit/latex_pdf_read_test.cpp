#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "latex/compile.hpp"
#include "support/test_app.hpp"

namespace oskel::latex {
namespace {

namespace fs = std::filesystem;

TEST(ReadPdf, SizeLimitIsInclusiveAndCheckedBeforeReading) {
  testing::TempDir dir;
  const fs::path pdf = dir / "m.pdf";
  std::string out;
  EXPECT_EQ(read_pdf(pdf, out), PdfRead::Missing);
  EXPECT_EQ(read_pdf(dir.path(), out), PdfRead::Missing);  // a folder is no PDF

  std::ofstream(pdf) << "%PDF-1.5";
  ASSERT_EQ(read_pdf(pdf, out), PdfRead::Ok);
  EXPECT_EQ(out, "%PDF-1.5");

  ASSERT_EQ(truncate(pdf.c_str(), kMaxPdfBytes), 0);
  ASSERT_EQ(read_pdf(pdf, out), PdfRead::Ok);
  EXPECT_EQ(out.size(), kMaxPdfBytes);

  // Far larger than memory would like: refused from its size alone.
  ASSERT_EQ(truncate(pdf.c_str(), kMaxPdfBytes + 1), 0);
  EXPECT_EQ(read_pdf(pdf, out), PdfRead::TooLarge);
  ASSERT_EQ(truncate(pdf.c_str(), off_t(1) << 40), 0);
  EXPECT_EQ(read_pdf(pdf, out), PdfRead::TooLarge);
}

}  // namespace
}  // namespace oskel::latex
