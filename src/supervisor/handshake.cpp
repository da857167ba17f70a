/*
 * Scans the engine's output lines for a single announcement and extracts a checked port number
 * from it. The reader stops looking after the first match, and a second flag lets the caller tell
 * a consumed line without a usable port from ordinary output.
 */
#include "supervisor/handshake.hpp"

#include "lib/json.hpp"
#include "lib/log.hpp"

namespace oskel::supervisor {

namespace {
std::string trim(std::string_view s) {
  const char* ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}
}  // namespace

std::optional<uint16_t> HandshakeReader::take(const std::string& line) {
  taken_now_ = false;
  if (taken_) return std::nullopt;
  std::string_view prefix(kHandshakePrefix);
  if (line.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string rest = trim(std::string_view(line).substr(prefix.size()));
  if (rest.empty() || rest.front() != '{') return std::nullopt;
  // Set before parsing, so a malformed handshake still uses up the one chance; a prefixed line
  // without a leading brace does not.
  taken_ = true;
  taken_now_ = true;
  auto log = logging::get("oskel_desktop_lib::supervisor");
  json j = json::parse(rest, nullptr, false);
  if (j.is_discarded()) {
    log->error("[engine] could not parse the engine handshake: {}", rest);
    return std::nullopt;
  }
  const json* port = j.is_object() && j.contains("port") ? &j["port"] : nullptr;
  // 1 to 65535 pass; 0, 70000, 80.0 and "80" are refused.
  if (!port || !port->is_number_integer() || port->get<int64_t>() <= 0 || port->get<int64_t>() > 65535 ||
      (port->is_number_unsigned() && port->get<uint64_t>() > 65535)) {
    log->error("[engine] engine handshake had no integer port: {}", rest);
    return std::nullopt;
  }
  return static_cast<uint16_t>(port->get<int64_t>());
}

}  // namespace oskel::supervisor
