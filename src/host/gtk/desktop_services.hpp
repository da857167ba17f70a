#pragma once
// The desktop's own services through GIO alone (no GTK, no display), so the
// integration tests run exactly what the application runs.
#include <functional>
#include <string>
#include <string_view>

#include "host/host.hpp"

namespace oskel::host {

/// Moves `path` (a link itself, never its target) to the freedesktop trash.
Status gio_move_to_trash(std::string_view path);

/// Asks the file manager to select `path`; without one, opens its folder
/// with the default handler. Asynchronous (D-Bus and the launch alike):
/// `done` runs from the thread-default main context of the calling thread.
void gio_reveal_path(std::string path, std::function<void(Status)> done);

}  // namespace oskel::host
