#pragma once
// The LaTeX build's commands for the command table.
namespace oskel {
class CommandTable;
/// Adds `latex_compile`.
void register_latex_commands(CommandTable& table);
}  // namespace oskel
