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

}  // namespace oskel
