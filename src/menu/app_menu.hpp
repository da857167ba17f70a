#pragma once
// The application menu: one table of submenus and entries, the menu this
// platform shows, and the routing of chosen entries.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"

namespace oskel {
class App;
}

namespace oskel::menu {

/// The documentation page and the feedback board the Help links open.
inline constexpr std::string_view kDocsUrl = "https://oskel.app/docs";
inline constexpr std::string_view kFeedbackUrl = "https://oskel.app/feedback";

/// One entry of the table. Standard entries carry a role as their id
/// ("about", "copy", "minimize", ...) and act through the platform.
struct MenuEntry {
  host::MenuItem item;
  bool macos_only = false;  // roles the platform only has on macOS (services, hide, ...)
};

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

/// The whole table, for every platform, in menu order.
std::vector<Submenu> app_menu_table();

/// An enabled item with id "cmd:" + `command_id`. An accelerator text that
/// does not parse leaves the item without one.
host::MenuItem command_menu_item(std::string_view command_id, std::string label,
                                 std::optional<std::string_view> accelerator = std::nullopt);

/// The menu bar of this platform: the table without the macOS-only roles and the
/// separators their removal leaves doubled or at an edge.
std::vector<host::MenuItem> build_app_menu();

/// Routes the id of a chosen entry: "cmd:" ids become `menu:command` events,
/// the link ids open their page, everything else is ignored. Main thread.
void handle_menu_event(App& app, const std::string& id);

/// Builds the menu and installs it with `handle_menu_event` as its listener.
host::Status install_app_menu(App& app);

}  // namespace oskel::menu
