#pragma once
// The desktop's own services through GIO alone (no GTK, no display), so the
// integration tests run exactly what the application runs.
#include <string_view>

#include "host/host.hpp"

namespace oskel::host {

/// Moves `path` (a link itself, never its target) to the freedesktop trash.
Status gio_move_to_trash(std::string_view path);

/// Asks the file manager to select `path`; without one, opens its folder
/// with the default handler.
Status gio_reveal_path(std::string_view path);

}  // namespace oskel::host
