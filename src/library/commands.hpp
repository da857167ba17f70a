#pragma once
#include "core/dispatcher.hpp"

namespace oskel {
/// The PDF library's commands: pick, attach, store, read, remove, clear,
/// export a text file, translate.
void register_library_commands(CommandTable& table);
}  // namespace oskel
