#pragma once
// The application menu as a GtkMenuBar. Action items call back with their id;
// standard items act through GTK and WebKit and never call back.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "host/host.hpp"

namespace oskel::host {

/// What the standard items act on.
struct StandardActions {
  std::function<WebKitWebView*()> view;  // edit commands; may return null
  std::function<void()> quit;
  std::string product_name;  // the about dialog
  std::string version;
};

/// Renders the menu table on `window` with its accelerators. Replaces the
/// accelerators of an earlier menu bar of the same window.
GtkWidget* build_menu_bar(GtkWindow* window, const std::vector<MenuItem>& menu,
                          std::function<void(const std::string&)> on_item, StandardActions standard);

}  // namespace oskel::host
