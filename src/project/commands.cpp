/*
 * Fills the command table by calling the registration function of each group of project commands
 * in turn.
 */
#include "project/commands.hpp"

#include "core/dispatcher.hpp"
#include "project/commands_detail.hpp"

namespace oskel {

void register_project_commands(CommandTable& table) {
  register_local_file_commands(table);
  register_reveal_commands(table);
  register_synctex_command(table);
  register_open_commands(table);
  register_engine_file_commands(table);
}

}  // namespace oskel
