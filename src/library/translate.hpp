#pragma once
// Shaping a translation request for the engine and reading its reply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "library/store.hpp"

namespace oskel::library {

inline constexpr const char* kNoTranslatedPdf = "translation produced no PDF (the provider may be offline)";

/// "ko", "ja", "zh" or "en" as given (case-sensitive); anything else is "ko".
std::string target_language(std::string_view requested);

/// The page numbers worth sending (1 to 2^32-1, in order, duplicates kept);
/// nothing when no pages were given or none is left.
std::optional<std::vector<uint32_t>> page_selection(const std::optional<std::vector<uint64_t>>& pages);

/// The request body: `file_path`, `pages` (null for every page),
/// `source_lang` "en" and `target_lang`.
json translation_request(const std::string& file_path, const std::optional<std::vector<uint32_t>>& pages,
                         const std::string& target_lang);

/// A count from the engine: a non-negative whole JSON number, else 0.
uint64_t read_count(const json& object, const char* key);

/// Page numbers of the "page_pdf" artifacts within 1..total, in artifact order.
std::vector<uint64_t> completed_page_numbers(const json& artifacts, uint64_t total_pages);

/// The path of the first "translated_pdf" artifact when it names a file
/// called "translated.pdf"; otherwise the no-PDF error.
Result<std::string> translated_pdf_path(const json& reply);

/// The command's reply, members in ascending name order.
ordered_json translated_pdf_reply(const json& engine_reply, std::string_view pdf_bytes, const std::string& target_lang);

}  // namespace oskel::library
