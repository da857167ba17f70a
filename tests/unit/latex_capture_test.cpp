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
  EXPECT_GE(out.size(), kTailBytes - 3);
  EXPECT_TRUE(out.ends_with(last + "\n"));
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
  EXPECT_EQ(collect_log_tails(dir.path(), "chapters/main.tex"), "\n\n===== main.blg =====\nbib warning\n");

  write_file(dir / "main.log", "log text");
  write_file(dir / "main.bbl", "\\begin{thebibliography}");
  EXPECT_EQ(collect_log_tails(dir.path(), "main.tex"),
            "\n\n===== main.log =====\nlog text\n\n===== main.blg =====\nbib warning\n\n\n===== main.bbl "
            "=====\n\\begin{thebibliography}");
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

TEST(ReadFileTail, SeeksToTheEnd) {
  testing::TempDir dir;
  write_file(dir / "f", "0123456789");
  EXPECT_EQ(read_file_tail(dir / "f", 4), "6789");
  EXPECT_EQ(read_file_tail(dir / "f", 100), "0123456789");
  EXPECT_EQ(read_file_tail(dir / "missing", 4), std::nullopt);
  EXPECT_EQ(read_file_tail(dir.path(), 4), std::nullopt);  // a folder
}

}  // namespace
}  // namespace oskel::latex
