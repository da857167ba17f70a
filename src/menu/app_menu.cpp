/*
 * Describes the menu as data, reduces it to what this platform shows and answers the entries the
 * user picks. install_app_menu hands the built bar to the host with a callback into
 * handle_menu_event, which tells entries apart by id text alone. The ids in the table and the ids
 * tested in the handler must therefore stay in step: a command id gains a prefix on the way out
 * and loses it on the way back, while link ids travel unchanged.
 */
#include "menu/app_menu.hpp"

#include "core/app.hpp"
#include "lib/log.hpp"
#include "host/accelerator.hpp"

namespace oskel::menu {

namespace {

using Kind = host::MenuItem::Kind;

// command_menu_item adds this prefix and handle_menu_event strips it; an id without it is not
// emitted as a command.
constexpr std::string_view kCommandPrefix = "cmd:";

MenuEntry command(std::string_view id, std::string label, std::optional<std::string_view> accel = std::nullopt) {
  return {command_menu_item(id, std::move(label), accel)};
}

MenuEntry link(std::string id, std::string label) { return {{Kind::Action, std::move(id), std::move(label), "", {}}}; }

// A standard item: the platform supplies the label when none is given, and the accelerator.
MenuEntry standard(std::string role, std::string label = "") {
  // The role sits in the id slot without a prefix, so handle_menu_event has no branch that matches
  // it.
  return {{Kind::Standard, std::move(role), std::move(label), "", {}}};
}

MenuEntry mac_standard(std::string role) {
  MenuEntry e = standard(std::move(role));
  // Marks the entry for removal in build_app_menu; the table itself still lists it.
  e.macos_only = true;
  return e;
}

MenuEntry separator() { return {{Kind::Separator, "", "", "", {}}}; }

void open_page(App& app, std::string_view url) {
  // A failure ends here in the log, since handle_menu_event has no result to hand it back through.
  if (auto err = app.host().open_url(url))
    logging::get("oskel_desktop_lib::menu")->error("[menu] failed to open {}: {}", url, *err);
}

}  // namespace

host::MenuItem command_menu_item(std::string_view command_id, std::string label,
                                 std::optional<std::string_view> accelerator) {
  host::MenuItem item{Kind::Action, std::string(kCommandPrefix) + std::string(command_id), std::move(label), "", {}};
  // The parse is only a test and the item keeps the accelerator as text. A mistyped accelerator
  // costs the shortcut, not the entry.
  if (accelerator && parse_accelerator(*accelerator)) item.accelerator = std::string(*accelerator);
  return item;
}

// Separators are placed for the full set of entries, macOS-only ones included; build_app_menu
// tidies up after filtering.
std::vector<Submenu> app_menu_table() {
  return {
      {"Oskel",
       {
           standard("about", "About Oskel"),
           command("check-for-updates", "Check for Updates\u2026"),
           separator(),
           command("settings", "Settings\u2026", "CmdOrCtrl+,"),
           separator(),
           mac_standard("services"),
           separator(),
           mac_standard("hide"),
           mac_standard("hide-others"),
           mac_standard("show-all"),
           separator(),
           standard("quit", "Quit Oskel"),
       }},
      {"File",
       {
           command("new-manuscript", "New Manuscript\u2026", "CmdOrCtrl+N"),
           command("open-manuscript", "Open Manuscript\u2026", "CmdOrCtrl+O"),
           separator(),
           command("import-references", "Import References\u2026", "CmdOrCtrl+I"),
       }},
      {"Edit",
       {
           standard("undo"),
           standard("redo"),
           separator(),
           standard("cut"),
           standard("copy"),
           standard("paste"),
           standard("select-all"),
       }},
      {"View",
       {
           command("command-palette", "Command Palette\u2026", "CmdOrCtrl+K"),
           separator(),
           command("nav-plan", "Go to Plan", "CmdOrCtrl+1"),
           command("nav-references", "Go to Library", "CmdOrCtrl+2"),
           command("nav-venues", "Go to Venues", "CmdOrCtrl+3"),
           command("nav-reviews", "Go to Reviews", "CmdOrCtrl+4"),
           command("nav-workspace", "Go to Workspace", "CmdOrCtrl+5"),
           separator(),
           command("toggle-left-panel", "Toggle Left Panel", "CmdOrCtrl+B"),
           command("toggle-right-panel", "Toggle Right Panel", "CmdOrCtrl+Alt+B"),
           separator(),
           command("zoom-reset", "Actual Size", "CmdOrCtrl+0"),
           command("zoom-in", "Zoom In", "CmdOrCtrl+="),
           command("zoom-out", "Zoom Out", "CmdOrCtrl+-"),
           separator(),
           standard("fullscreen"),
       }},
      {"Window",
       {
           standard("minimize"),
           standard("maximize"),
           separator(),
           standard("close-window"),
       }},
      {"Help",
       {
           command("shortcuts", "Keyboard Shortcuts", "CmdOrCtrl+/"),
           command("setup-checklist", "Setup Checklist"),
           separator(),
           link("link:feedback-suggest", "Suggest a Feature\u2026"),
           link("link:feedback-report", "Report an Issue\u2026"),
           link("link:docs", "Oskel Documentation"),
       }},
  };
}

// Each call builds a fresh table, so titles and items can be moved out of it. For example, the
// first submenu has 12 entries: the four macOS-only roles go, then the two separators that would
// follow another one, which leaves about, updates, separator, settings, separator, quit.
std::vector<host::MenuItem> build_app_menu() {
  std::vector<host::MenuItem> bar;
  for (auto& sub : app_menu_table()) {
    host::MenuItem menu{Kind::Submenu, "", std::move(sub.title), "", {}};
    for (auto& entry : sub.entries) {
      if (entry.macos_only) continue;
      bool is_sep = entry.item.kind == Kind::Separator;
      // Looks at the last child kept, not the previous table entry, so separators on both sides of
      // a removed role count as neighbours. With no child yet, the separator would lead the menu
      // and is dropped too.
      if (is_sep && (menu.children.empty() || menu.children.back().kind == Kind::Separator)) continue;
      menu.children.push_back(std::move(entry.item));
    }
    while (!menu.children.empty() && menu.children.back().kind == Kind::Separator) menu.children.pop_back();
    bar.push_back(std::move(menu));
  }
  return bar;
}

void handle_menu_event(App& app, const std::string& id) {
  // "cmd:zoom-in" is emitted as "zoom-in". The rest of the id is passed on without being looked up
  // in the table.
  if (id.size() >= kCommandPrefix.size() && id.compare(0, kCommandPrefix.size(), kCommandPrefix) == 0) {
    app.emit("menu:command", json(id.substr(kCommandPrefix.size())));
  } else if (id == "link:docs") {
    open_page(app, kDocsUrl);
  } else if (id == "link:feedback-report" || id == "link:feedback-suggest") {
    // Both feedback entries lead to the same page.
    open_page(app, kFeedbackUrl);
  }
}

host::Status install_app_menu(App& app) {
  // The listener holds a reference to app, so app must outlive the installed menu.
  return app.host().set_menu(build_app_menu(), [&app](const std::string& id) { handle_menu_event(app, id); });
}

}  // namespace oskel::menu
