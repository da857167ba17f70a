#pragma once
// JSON at the command boundary: run-time objects use `json` (keys byte-sorted),
// records with a declared field order use `ordered_json`.
#include <nlohmann/json.hpp>
#include <string>

namespace oskel {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

/// Compact text with invalid UTF-8 replaced; never throws.
std::string dump_json(const json& value) noexcept;
std::string dump_json(const ordered_json& value) noexcept;

}  // namespace oskel
