/*
 * Pins down the helpers that build a translation request for the engine and turn the engine's JSON
 * answer into the reply for the caller. Inputs are tables and literal JSON, and paths such as
 * /t/translated.pdf are only compared as text, so no engine or PDF is needed. The request side
 * comes first (language, pages, body), then the reading of the answer (page numbers, counts, PDF
 * path), and the last test checks the combined reply. The helpers share one rule: a badly typed or
 * out-of-range value is dropped or replaced by a default, not converted.
 */
#include "library/translate.hpp"

#include <gtest/gtest.h>

namespace oskel::library {
namespace {

TEST(LibraryTranslate, TargetLanguage) {
  // Letter case is ignored but the rest must match in full: "KO" gives "ko", while " ja", "jap"
  // and "zh-CN" are treated like an unknown or empty language and fall back to "ko".
  const std::pair<std::string, std::string> cases[] = {
      {"ko", "ko"}, {"ja", "ja"}, {"zh", "zh"}, {"en", "en"}, {"KO", "ko"},
      {"de", "ko"}, {"", "ko"},   {" ja", "ko"}, {"jap", "ko"}, {"zh-CN", "ko"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(target_language(in), out) << in;
}

TEST(LibraryTranslate, PageSelection) {
  using Pages = std::optional<std::vector<uint64_t>>;
  using Sent = std::optional<std::vector<uint32_t>>;
  // Zero and numbers above 4294967295 are dropped before narrowing to 32 bits, where 4294967296
  // would otherwise wrap to 0. Order and duplicates survive, so {3, 0, 3, 1} becomes {3, 3, 1}. A
  // selection with nothing left becomes nullopt, the same as no selection at all.
  const std::pair<Pages, Sent> cases[] = {
      {std::nullopt, std::nullopt},
      {std::vector<uint64_t>{}, std::nullopt},
      {std::vector<uint64_t>{0}, std::nullopt},
      {std::vector<uint64_t>{3, 0, 3, 1}, std::vector<uint32_t>{3, 3, 1}},
      {std::vector<uint64_t>{4294967295ull, 4294967296ull, 2}, std::vector<uint32_t>{4294967295u, 2}},
      {std::vector<uint64_t>{4294967296ull}, std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(page_selection(in), out);
}

TEST(LibraryTranslate, RequestBody) {
  EXPECT_EQ(dump_json(translation_request("/s/p/a.pdf", std::vector<uint32_t>{2, 1}, "ja")),
            R"({"file_path":"/s/p/a.pdf","pages":[2,1],"source_lang":"en","target_lang":"ja"})");
  // An absent selection is sent as an explicit null; the key is not left out.
  EXPECT_EQ(dump_json(translation_request("/s/p/a.pdf", std::nullopt, "ko")),
            R"({"file_path":"/s/p/a.pdf","pages":null,"source_lang":"en","target_lang":"ko"})");
}

// Takes json instead of an integer so that a test can put a wrongly typed page number in an
// otherwise valid artifact.
json page(json no) { return {{"kind", "page_pdf"}, {"page_no", no}, {"path", "/t/p.pdf"}}; }

TEST(LibraryTranslate, CompletedPageNumbers) {
  json artifacts = {page(2), page(5), page(1), page(2), {{"kind", "translated_pdf"}, {"path", "/t/translated.pdf"}}};
  // With a total of 3, page 5 is out of range and dropped, while the repeated 2 stays and the
  // artifacts' order is kept. A total of 0 puts every page out of range.
  EXPECT_EQ(completed_page_numbers(artifacts, 3), (std::vector<uint64_t>{2, 1, 2}));
  EXPECT_TRUE(completed_page_numbers(artifacts, 0).empty());
  // Just the last entry qualifies. 1.0 is refused because it is stored as a float, "PAGE_PDF"
  // because the kind is case-sensitive, and the bare string because it is not an object.
  json odd = {page(0), page(-1), page(1.0), page("1"), page(nullptr), {{"kind", "PAGE_PDF"}, {"page_no", 1}},
              {{"page_no", 1}}, "page_pdf", page(3)};
  EXPECT_EQ(completed_page_numbers(odd, 3), (std::vector<uint64_t>{3}));
  EXPECT_TRUE(completed_page_numbers(json::object(), 3).empty());
}

TEST(LibraryTranslate, Counts) {
  json reply = json::parse(R"({"a": 3, "b": 3.0, "c": "3", "d": -3, "e": null, "f": 1e30})");
  EXPECT_EQ(read_count(reply, "a"), 3u);
  // A result of 0 therefore also stands for a missing or unusable value: even 3.0 counts as
  // unusable, being a float.
  for (const char* k : {"b", "c", "d", "e", "f", "missing"}) EXPECT_EQ(read_count(reply, k), 0u) << k;
  EXPECT_EQ(read_count(json::array(), "a"), 0u);
}

TEST(LibraryTranslate, ChoosesOnlyTheFirstTranslatedPdf) {
  struct Case {
    const char* reply;
    const char* expect;  // nullptr: the no-PDF error
  };
  // The first translated_pdf entry alone decides, and its file name must be exactly
  // translated.pdf. In the second case that entry is /t/out.pdf, so the result is the error
  // although a later entry would match.
  const Case cases[] = {
      {R"({"artifacts":[{"kind":"translated_pdf","path":"/t/x/translated.pdf"}]})", "/t/x/translated.pdf"},
      {R"({"artifacts":[{"kind":"page_pdf","page_no":2,"path":"/t/p2.pdf"},
                        {"kind":"translated_pdf","path":"/t/out.pdf"},
                        {"kind":"translated_pdf","path":"/t/translated.pdf"}]})", nullptr},
      {R"({"artifacts":[{"kind":"translated_pdf"},{"kind":"translated_pdf","path":"/t/translated.pdf"}]})", nullptr},
      {R"({"artifacts":[{"kind":"translated_pdf","path":7}]})", nullptr},
      {R"({"artifacts":[{"kind":"translated_pdf","path":"/t/translated.pdf.bak"}]})", nullptr},
      {R"({"artifacts":[{"kind":"translated_pdf","path":"/t/TRANSLATED.pdf"}]})", nullptr},
      {R"({"artifacts":[{"kind":"translated_pdf","path":"translated.pdf"}]})", "translated.pdf"},
      {R"({"artifacts":[{"kind":"page_pdf","page_no":1,"path":"/t/translated.pdf"}]})", nullptr},
      {R"({"artifacts":{"kind":"translated_pdf","path":"/t/translated.pdf"}})", nullptr},
      {R"({})", nullptr},
      {R"([])", nullptr},
  };
  for (const auto& c : cases) {
    auto r = translated_pdf_path(json::parse(c.reply));
    if (c.expect) {
      ASSERT_TRUE(r) << c.reply;
      EXPECT_EQ(*r, c.expect);
    } else {
      ASSERT_FALSE(r) << c.reply;
      EXPECT_EQ(r.error(), "translation produced no PDF (the provider may be offline)");
    }
  }
}

TEST(LibraryTranslate, ReplyShape) {
  json engine = json::parse(R"({"total_pages":3,"completed_pages":2,"artifacts":[
      {"kind":"page_pdf","page_no":1,"path":"/t/1.pdf"},{"kind":"page_pdf","page_no":3,"path":"/t/3.pdf"},
      {"kind":"translated_pdf","path":"/t/translated.pdf"}],"other":true})");
  // The length of 6 is needed because a string built from the pointer alone would stop at the NUL
  // after four bytes. The last three bytes, 46 00 FF, encode to "RgD/", which also shows the
  // standard base64 alphabet in use.
  EXPECT_EQ(dump_json(translated_pdf_reply(engine, std::string("%PDF\0\xff", 6), "ja")),
            R"({"completedPageNumbers":[1,3],"completedPages":2,"pdfBase64":"JVBERgD/","targetLang":"ja","totalPages":3})");
  // The total is a string and reads as 0, and that 0 is also the page limit, so page 1 disappears
  // from the list as well.
  json strings = json::parse(R"({"total_pages":"3","completed_pages":2.0,"artifacts":[
      {"kind":"page_pdf","page_no":1,"path":"/t/1.pdf"}]})");
  EXPECT_EQ(dump_json(translated_pdf_reply(strings, "", "ko")),
            R"({"completedPageNumbers":[],"completedPages":0,"pdfBase64":"","targetLang":"ko","totalPages":0})");
}

}  // namespace
}  // namespace oskel::library
