#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "host/host.hpp"

namespace oskel::host {

/// Renders the menu table as a GtkMenuBar with accelerators on `window`.
/// Activated items call `on_item` with their id.
GtkWidget* build_menu_bar(GtkWindow* window, const std::vector<MenuItem>& menu,
                          std::function<void(const std::string&)> on_item);

/// Parses "CmdOrCtrl+Shift+N" into a GTK key and modifiers; false if malformed.
bool parse_accelerator(const std::string& accel, guint& key, GdkModifierType& mods);

}  // namespace oskel::host
