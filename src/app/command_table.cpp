/*
 * Collects the commands of six feature modules into one table, each module adding its own entries;
 * callers may add test commands to the returned table before dispatching from it.
 */
#include "dropped/read_dropped_file.hpp"
#include "app/command_table.hpp"
#include "supervisor/engine_commands.hpp"
#include "latex/commands.hpp"
#include "core/dispatcher.hpp"
#include "library/commands.hpp"
#include "project/commands.hpp"
#include "versions/commands.hpp"

namespace oskel {

CommandTable build_command_table() {
  CommandTable table;
  dropped::register_dropped_commands(table);
  register_project_commands(table);
  register_versions_commands(table);
  register_engine_commands(table);
  register_latex_commands(table);
  register_library_commands(table);
  return table;
}

}  // namespace oskel
