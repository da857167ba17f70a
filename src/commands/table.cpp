/*
 * Builds the command table by letting the project's registration fill an empty one.
 */
#include "lib/dispatcher.hpp"
#include "project/commands.hpp"

namespace oskel {

CommandTable build_command_table() {
  CommandTable table;
  register_project_commands(table);
  return table;
}

}  // namespace oskel
