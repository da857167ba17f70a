#pragma once
// The application's default window icon, compiled into the program.
#include <gtk/gtk.h>

namespace oskel::host {

/// Gives `window`, and every window opened later (dialogs included), the
/// application's 32 x 32 icon.
void apply_window_icon(GtkWindow* window);

}  // namespace oskel::host
