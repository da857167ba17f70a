#pragma once
// Recognises the engine's one handshake line on its standard output.
#include <cstdint>
#include <optional>
#include <string>

namespace oskel::supervisor {

inline constexpr const char* kHandshakePrefix = "KIVO_ENGINE_HANDSHAKE ";

/// Fed every stdout line in order. Only the first line that looks like a
/// handshake is taken (valid or not); later ones are ordinary output.
class HandshakeReader {
 public:
  /// The port when `line` is the handshake and names a valid port.
  std::optional<uint16_t> take(const std::string& line);
  /// Whether the last line given to `take` was the (taken) handshake line.
  bool taken_now() const { return taken_now_; }

 private:
  bool taken_ = false;
  bool taken_now_ = false;
};

}  // namespace oskel::supervisor
