/*
 * Registers three page commands that each look up the shared Supervisor, post to its mailbox and
 * await the result; a query with no answer gives a null reply.
 */
#include "supervisor/engine_commands.hpp"

#include "core/dispatcher.hpp"
#include "supervisor/supervisor.hpp"

namespace oskel {

using supervisor::Supervisor;

void register_engine_commands(CommandTable& table) {
  table.add_async("engine_state", [](Call& call) -> asio::awaitable<Reply> {
    auto sv = call.inject<Supervisor>("supervisor");
    auto asking = sv->status();
    auto status = co_await std::move(asking);
    co_return status ? Reply::value(status->to_json()) : Reply::null();
  });
  table.add_async("engine_connection", [](Call& call) -> asio::awaitable<Reply> {
    auto sv = call.inject<Supervisor>("supervisor");
    auto asking = sv->connection();
    auto conn = co_await std::move(asking);
    co_return conn ? Reply::value(conn->to_json()) : Reply::null();
  });
  table.add_async("engine_restart", [](Call& call) -> asio::awaitable<Reply> {
    auto sv = call.inject<Supervisor>("supervisor");
    auto posting = sv->restart();
    // Resumes once the Restart message is accepted or refused, not when a new engine is ready, so
    // the null reply says nothing about the outcome.
    co_await std::move(posting);
    co_return Reply::null();
  });
}

}  // namespace oskel
