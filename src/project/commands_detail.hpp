#pragma once
// Registration of each group of project commands (one file per group), and
// the rules two groups share.
#include <filesystem>
#include <optional>
#include <string>

#include "lib/checked.hpp"

namespace oskel {

class CommandTable;
class ProjectRoots;

void register_local_file_commands(CommandTable& table);
void register_reveal_commands(CommandTable& table);
void register_synctex_command(CommandTable& table);
void register_open_commands(CommandTable& table);
void register_engine_file_commands(CommandTable& table);

/// The manuscripts folder the page names, when the user gave it: the default
/// (also when none is named), one picked in the base-folder dialog, or an open root.
Checked<std::filesystem::path> accepted_base_dir(const ProjectRoots& roots, const std::optional<std::string>& base_dir);

}  // namespace oskel
