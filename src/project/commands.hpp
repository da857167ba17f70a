#pragma once
// The project_* commands of the manuscript workspace.
namespace oskel {

class CommandTable;

void register_project_commands(CommandTable& table);

}  // namespace oskel
