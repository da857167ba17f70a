/*
 * Registers handlers that answer with the caller's payload, a generated byte pattern or a chosen
 * error message.
 */
#include "app/test_commands.hpp"

namespace oskel {

void add_test_commands(CommandTable& table) {
  table.add_async("__test_echo", [](Call& call) -> asio::awaitable<Reply> {
    co_return Reply::value(call.payload());
  });
  table.add_sync("__test_echo_sync", [](Call& call) { return Reply::value(call.payload()); });
  // `size` bytes cycling through all 256 values (256 when not given).
  table.add_async("__test_bytes", [](Call& call) -> asio::awaitable<Reply> {
    // A negative or fractional size is refused with ArgError before anything is allocated.
    auto size = call.opt<uint64_t>("size").value_or(256);
    std::string data(size, '\0');
    // The mask wraps the index: byte 255 is 255, byte 256 is 0, byte 300 is 44.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i & 0xff);
    co_return Reply::bytes(std::move(data));
  });
  table.add_async("__test_fail", [](Call& call) -> asio::awaitable<Reply> {
    co_return Reply::error(call.str("message"));
  });
}

}  // namespace oskel
