#pragma once
// JSON at the command boundary: run-time objects use `json` (keys byte-sorted),
// records with a declared field order use `ordered_json`.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace oskel {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

/// Compact text with invalid UTF-8 replaced; never throws.
std::string dump_json(const json& value) noexcept;
std::string dump_json(const ordered_json& value) noexcept;

/// Deepest nesting of arrays and objects accepted from outside. Dumping,
/// copying and comparing a value recurse once per level, so deeper input
/// could exhaust the stack.
inline constexpr size_t kMaxJsonDepth = 256;

/// Whether arrays and objects in `text` nest deeper than `limit`. A scan of
/// the bytes only (strings skipped), made before anything is parsed.
bool json_nesting_exceeds(std::string_view text, size_t limit = kMaxJsonDepth);

/// Parses without exceptions; a discarded value for invalid text and for
/// text nested deeper than `limit`.
json parse_json_bounded(std::string_view text, size_t limit = kMaxJsonDepth);

}  // namespace oskel
