#pragma once
#include "core/dispatcher.hpp"

namespace oskel {
/// Commands that exist only when the test-control channel is enabled: an
/// echo and a raw-byte reply, used by end-to-end tests and benchmarks.
void add_test_commands(CommandTable& table);
}  // namespace oskel
