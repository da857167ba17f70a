#pragma once
// engine_state, engine_connection, engine_restart: thin views of the
// supervisor for the page.
namespace oskel {
class CommandTable;
void register_engine_commands(CommandTable& table);
}  // namespace oskel
