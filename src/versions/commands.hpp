#pragma once
#include "core/dispatcher.hpp"

namespace oskel {

/// project_save_version, project_list_versions, project_version_diff,
/// project_version_file, project_version_file_before, project_restore_version.
void register_versions_commands(CommandTable& table);

}  // namespace oskel
