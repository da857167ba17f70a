#pragma once
// The composition root's list of every command.
#include "core/dispatcher.hpp"

namespace oskel {

/// Every command of the application.
CommandTable build_command_table();

}  // namespace oskel
