#pragma once
// Registration of each group of project commands (one file per group).
namespace oskel {

class CommandTable;

void register_local_file_commands(CommandTable& table);
void register_reveal_commands(CommandTable& table);
void register_synctex_command(CommandTable& table);
void register_open_commands(CommandTable& table);
void register_engine_file_commands(CommandTable& table);

}  // namespace oskel
