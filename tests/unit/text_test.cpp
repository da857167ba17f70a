/*
 * Pins the exact bytes that the text helpers return for hex and Base64 encoding, for filtering
 * identifiers and path segments, and for repairing broken UTF-8. The tests share no state and feed
 * in literal inputs. Non-ASCII text is written as byte escapes, so the results don't depend on the
 * source encoding.
 */
#include "lib/text.hpp"

#include <gtest/gtest.h>

namespace oskel {
namespace {

TEST(HexEncode, TwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(hex_encode(std::string_view("abc")), "616263");
  EXPECT_EQ(hex_encode(std::string_view("")), "");
  // The explicit length 4 keeps the leading NUL, which would otherwise end the string at once.
  EXPECT_EQ(hex_encode(std::string("\x00\x0f\xab\xff", 4)), "000fabff");
  EXPECT_EQ(hex_encode(std::string(24, '\xAB')).size(), 48u);
  EXPECT_EQ(hex_encode(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SanitizeId, KeepsSafeAsciiAndReplacesEachCharacterOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"0.10.1", "0.10.1"},
      {"a b/c", "a_b_c"},
      {"caf\xC3\xA9", "caf_"},           // one two-byte character, one "_"
      {"\xE4\xB8\xAD-x_y", "_-x_y"},      // CJK
      {"\xF0\x9F\x98\x80", "_"},          // four-byte emoji
      {"tab\there", "tab_here"},
      {"\xFF", "_"},                       // invalid byte
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_id(in), out) << in;
}

TEST(SegmentCharFilter, DropsReplacesOrKeeps) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b", "a b"},
      {"a\\b", "a b"},
      {"What? Now: yes", "What Now yes"},
      {"a\tb\nc", "abc"},
      {"\"*:<>?|", ""},
      {"  .draft. ", "  .draft. "},
      {"l'\xC3\xA9t\xC3\xA9", "l'\xC3\xA9t\xC3\xA9"},
      {"x\x7Fy", "x\x7Fy"},
      {"#[]{}~!@$%^&()=+,;", "#[]{}~!@$%^&()=+,;"},
  };
  // A slash or backslash leaves a space, while the other dropped characters leave nothing, so a
  // non-empty input can come back empty.
  for (const auto& [in, out] : cases) EXPECT_EQ(segment_char_filter(in), out) << in;
}

TEST(Utf8Lossy, ReplacesInvalidSequencesOnly) {
  EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(utf8_lossy("a\xC3"), "a\xEF\xBF\xBD");              // truncated
  // ED can't be followed by A0, so the three bytes are replaced one by one.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
}

TEST(Base64, RoundTripsAllByteValues) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Lengths 1, 2 and 3 cover two, one and no padding characters.
  for (size_t n : {0u, 1u, 2u, 3u, 256u}) {
    std::string in = all.substr(0, n);
    std::string out;
    ASSERT_TRUE(base64_decode(base64_encode(in), out));
    EXPECT_EQ(out, in);
  }
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  std::string out;
  EXPECT_FALSE(base64_decode("abc", out));
}

}  // namespace
}  // namespace oskel
