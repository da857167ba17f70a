/*
 * Wraps the JSON library so that bad data yields a fallback or discarded value instead of an
 * exception; nesting is measured before the recursive work starts.
 */
#include "lib/json.hpp"

namespace oskel {

namespace {
template <class J>
std::string dump_any(const J& value) noexcept {
  try {
    return value.dump(-1, ' ', false, J::error_handler_t::replace);
  } catch (...) {
    return "null";
  }
}
}  // namespace

std::string dump_json(const json& value) noexcept { return dump_any(value); }
std::string dump_json(const ordered_json& value) noexcept { return dump_any(value); }

bool json_nesting_exceeds(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // The byte after a backslash is skipped, so an escaped quote does not end the string and
      // brackets after it stay uncounted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Unmatched closers at depth zero are ignored; the unsigned count would wrap.
      --depth;
    }
  }
  return false;
}

json parse_json_bounded(std::string_view text, size_t limit) {
  if (json_nesting_exceeds(text, limit)) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

}  // namespace oskel
