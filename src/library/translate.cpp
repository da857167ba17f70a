/*
 * Turns a caller's language and page choice into the JSON body for the translation engine, and the
 * engine's answer into the command's reply. On the way back, one scan of the artifacts finds the
 * finished PDF and another collects the page numbers. The engine's JSON is read defensively: a
 * missing member or a wrong type yields 0, an empty list or the no-PDF error instead of an
 * exception.
 */
#include "library/translate.hpp"

#include <filesystem>

#include "lib/text.hpp"

namespace oskel::library {

std::string target_language(std::string_view requested) {
  for (const char* lang : {"ko", "ja", "zh", "en"})
    if (requested == lang) return lang;
  return "ko";
}

std::optional<std::vector<uint32_t>> page_selection(const std::optional<std::vector<uint64_t>>& pages) {
  if (!pages) return std::nullopt;
  std::vector<uint32_t> kept;
  // The upper bound is tested before the narrowing cast, which would turn 4294967297 into page 1.
  for (uint64_t p : *pages)
    if (p >= 1 && p <= UINT32_MAX) kept.push_back(static_cast<uint32_t>(p));
  if (kept.empty()) return std::nullopt;
  return kept;
}

json translation_request(const std::string& file_path, const std::optional<std::vector<uint32_t>>& pages,
                         const std::string& target_lang) {
  json body = json::object();
  body["file_path"] = file_path;
  body["pages"] = pages ? json(*pages) : json(nullptr);
  body["source_lang"] = "en";
  body["target_lang"] = target_lang;
  return body;
}

namespace {
// Only a non-negative JSON integer counts: 3.0, "3" and -3 do not.
uint64_t as_count(const json& v) {
  // Unsigned values go first: is_number_integer accepts them too, and one above 2^63-1 read as
  // int64_t would turn negative and count as 0.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return 0;
}

const json& artifacts_of(const json& reply) {
  // Static because a reference is returned, so the fallback must outlive the call.
  static const json empty = json::array();
  if (!reply.is_object()) return empty;
  auto it = reply.find("artifacts");
  return it != reply.end() && it->is_array() ? *it : empty;
}
}  // namespace

uint64_t read_count(const json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  return it == object.end() ? 0 : as_count(*it);
}

std::vector<uint64_t> completed_page_numbers(const json& artifacts, uint64_t total_pages) {
  std::vector<uint64_t> pages;
  if (!artifacts.is_array()) return pages;
  for (const auto& a : artifacts) {
    if (!a.is_object()) continue;
    auto kind = a.find("kind");
    if (kind == a.end() || *kind != "page_pdf") continue;
    uint64_t page = read_count(a, "page_no");
    // A missing or malformed page_no was read as 0 and fails the lower bound.
    if (page >= 1 && page <= total_pages) pages.push_back(page);
  }
  return pages;
}

Result<std::string> translated_pdf_path(const json& reply) {
  using R = Result<std::string>;
  for (const auto& a : artifacts_of(reply)) {
    if (!a.is_object()) continue;
    auto kind = a.find("kind");
    if (kind == a.end() || *kind != "translated_pdf") continue;
    // Only the first "translated_pdf" artifact is considered.
    auto path = a.find("path");
    if (path == a.end() || !path->is_string()) return R::fail(kNoTranslatedPdf);
    std::string p = path->get<std::string>();
    // Only the last component is compared: "/out/translated.pdf" passes, while
    // "/out/translated.pdf/" has an empty file name and does not.
    if (std::filesystem::path(p).filename() != "translated.pdf") return R::fail(kNoTranslatedPdf);
    return p;
  }
  return R::fail(kNoTranslatedPdf);
}

ordered_json translated_pdf_reply(const json& engine_reply, std::string_view pdf_bytes,
                                  const std::string& target_lang) {
  // Read once, so that the limit on page numbers and totalPages agree. A missing total is 0, which
  // drops every page number.
  uint64_t total = read_count(engine_reply, "total_pages");
  ordered_json out = ordered_json::object();
  out["completedPageNumbers"] = completed_page_numbers(artifacts_of(engine_reply), total);
  out["completedPages"] = read_count(engine_reply, "completed_pages");
  out["pdfBase64"] = base64_encode(pdf_bytes);
  out["targetLang"] = target_lang;
  out["totalPages"] = total;
  return out;
}

}  // namespace oskel::library
