/*
 * Turns a tree of `MenuItem` values into a GTK menu bar and routes each activation either to a
 * built-in window or editing action or to the caller's callback. Building walks the tree
 * recursively, and the items share one accelerator group and one `Shared` block. On activation, by
 * click or by shortcut, the item's own `Activation` record decides the route. The accelerator
 * group is stored on the window, so that a later build can find and detach it.
 */
#include "host/gtk/menu_bar.hpp"

#include <memory>
#include <optional>

#include "lib/log.hpp"
#include "host/accelerator.hpp"

namespace oskel::host {

namespace {

auto logger() { return logging::get("oskel_desktop_lib::menu"); }

constexpr const char* kAccelGroupKey = "oskel-menu-accel-group";

enum class Binding {
  Bound,  // a window accelerator: acts on the keys the page leaves
  Shown,  // shown beside the label only: the key goes to the page, which edits natively
};

// Linux labels and accelerators of the standard roles. The edit keys stay
// with the page so its editors (own undo history, text fields) see them once.
struct Role {
  const char* id;
  const char* label;
  // Empty for a role without a shortcut; `make_item` then skips the parsing.
  const char* accelerator;
  Binding binding;
};

// Each id here needs a branch of the same name in `run_standard`: without one the item would
// appear in the menu and do nothing when chosen.
constexpr Role kRoles[] = {
    {"about", "About", "", Binding::Bound},
    {"quit", "Quit", "Ctrl+Q", Binding::Bound},
    {"undo", "Undo", "Ctrl+Z", Binding::Shown},
    {"redo", "Redo", "Ctrl+Shift+Z", Binding::Shown},
    {"cut", "Cut", "Ctrl+X", Binding::Shown},
    {"copy", "Copy", "Ctrl+C", Binding::Shown},
    {"paste", "Paste", "Ctrl+V", Binding::Shown},
    {"select-all", "Select All", "Ctrl+A", Binding::Shown},
    {"fullscreen", "Toggle Full Screen", "F11", Binding::Bound},
    {"minimize", "Minimize", "", Binding::Bound},
    {"maximize", "Maximize", "", Binding::Bound},
    {"close-window", "Close Window", "Ctrl+W", Binding::Bound},
};

const Role* find_role(const std::string& id) {
  for (const auto& r : kRoles)
    if (id == r.id) return &r;
  return nullptr;
}

// What the items of one bar have in common. `window` is borrowed, so the window has to outlive the
// items that can still be activated.
struct Shared {
  GtkWindow* window;
  std::function<void(const std::string&)> on_item;
  StandardActions standard;
};

// The data of one item's "activate" handler. Its `shared_ptr` keeps the common block alive until
// the last handler is gone, long after `build_menu_bar` has returned.
struct Activation {
  std::string id;
  bool standard;
  std::shared_ptr<Shared> shared;
};

// Returns false for text that does not parse, an unknown key name or a combination GTK refuses.
// `key` and `mods` may already have been written by then, so use them only after true. With ctrl
// and shift set, `m` becomes 4 | 1 = 5.
bool gtk_accelerator(const std::string& text, guint& key, GdkModifierType& mods) {
  auto acc = menu::parse_accelerator(text);
  if (!acc) return false;
  key = gdk_keyval_from_name(acc->key.c_str());
  int m = 0;
  if (acc->ctrl) m |= GDK_CONTROL_MASK;
  if (acc->alt) m |= GDK_MOD1_MASK;
  if (acc->shift) m |= GDK_SHIFT_MASK;
  if (acc->super) m |= GDK_SUPER_MASK;
  mods = static_cast<GdkModifierType>(m);
  return key != GDK_KEY_VoidSymbol && key != 0 && gtk_accelerator_valid(key, mods);
}

void edit(WebKitWebView* view, const char* command) {
  if (view) webkit_web_view_execute_editing_command(view, command);
}

void run_standard(Shared& s, const std::string& role) {
  GtkWindow* w = s.window;
  // Asked for at each activation instead of being stored, so the item acts on the view of that
  // moment; `edit` ignores a null one.
  WebKitWebView* view = s.standard.view ? s.standard.view() : nullptr;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  // A window not yet realized has no GdkWindow; the state is then empty and the full screen item
  // takes the branch that enters full screen.
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  if (role == "about") {
    std::string title = "About " + s.standard.product_name;
    gtk_show_about_dialog(w, "program-name", s.standard.product_name.c_str(), "version", s.standard.version.c_str(),
                          "title", title.c_str(), nullptr);
  } else if (role == "quit") {
    if (s.standard.quit) s.standard.quit();
  } else if (role == "undo") {
    edit(view, WEBKIT_EDITING_COMMAND_UNDO);
  } else if (role == "redo") {
    edit(view, WEBKIT_EDITING_COMMAND_REDO);
  } else if (role == "cut") {
    edit(view, WEBKIT_EDITING_COMMAND_CUT);
  } else if (role == "copy") {
    edit(view, WEBKIT_EDITING_COMMAND_COPY);
  } else if (role == "paste") {
    edit(view, WEBKIT_EDITING_COMMAND_PASTE);
  } else if (role == "select-all") {
    edit(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
  } else if (role == "fullscreen") {
    if (state & GDK_WINDOW_STATE_FULLSCREEN) gtk_window_unfullscreen(w);
    else gtk_window_fullscreen(w);
  } else if (role == "minimize") {
    gtk_window_iconify(w);
  } else if (role == "maximize") {
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
  } else if (role == "close-window") {
    // Asks for a close as the title bar button does, so the window's "delete-event" handlers still
    // run and can hold it back.
    gtk_window_close(w);
  }
}

// Returns null for a standard id missing from the role table, which `append_items` skips, so one
// unknown item does not cost the rest of the menu.
GtkWidget* make_item(const MenuItem& item, GtkAccelGroup* accel, const std::shared_ptr<Shared>& shared) {
  const bool standard = item.kind == MenuItem::Kind::Standard;
  const Role* role = standard ? find_role(item.id) : nullptr;
  if (standard && !role) {
    logger()->warn("[menu] no standard item {} on this platform", item.id);
    return nullptr;
  }
  // The item's own label wins, then the role's, then the bare id: a standard `quit` without a
  // label reads "Quit", an action `export` without one reads "export".
  std::string label = !item.label.empty() ? item.label : role ? role->label : item.id;
  // A standard item takes its shortcut from the role table even if the menu gives another one.
  // `role` cannot be null here, because of the return above.
  std::string accelerator = standard ? role->accelerator : item.accelerator;
  GtkWidget* w = gtk_menu_item_new_with_label(label.c_str());
  guint key = 0;
  GdkModifierType mods{};
  // A shortcut that cannot be used is dropped silently; the item stays and can still be clicked.
  if (!accelerator.empty() && gtk_accelerator(accelerator, key, mods)) {
    // Only the label's text is set for a `Shown` role. Entering the key in the accelerator group
    // as well would let the window act on it. The cast relies on the child that
    // `gtk_menu_item_new_with_label` creates being a GtkAccelLabel.
    if (role && role->binding == Binding::Shown)
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(w))), key, mods);
    else
      gtk_widget_add_accelerator(w, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  }
  // Owned by the signal connection: the destroy notify below deletes it when the handler is
  // disconnected, at the latest when the item is destroyed.
  auto* act = new Activation{item.id, standard, shared};
  g_signal_connect_data(
      w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* a = static_cast<Activation*>(data);
        if (a->standard) run_standard(*a->shared, a->id);
        else if (a->shared->on_item) a->shared->on_item(a->id);
      }),
      act, [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags{});
  return w;
}

void append_items(GtkMenuShell* shell, GtkAccelGroup* accel, const std::vector<MenuItem>& items,
                  const std::shared_ptr<Shared>& shared) {
  for (const auto& item : items) {
    GtkWidget* w = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        w = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Submenu: {
        w = gtk_menu_item_new_with_label(item.label.c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), accel);
        // Children get the same group and shared block at every depth, so the shortcut of a nested
        // item works without its menu being open.
        append_items(GTK_MENU_SHELL(sub), accel, item.children, shared);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        break;
      }
      case MenuItem::Kind::Action:
      case MenuItem::Kind::Standard:
        w = make_item(item, accel, shared);
        break;
    }
    if (w) gtk_menu_shell_append(shell, w);
  }
}

// The window is painted in the page's dark colour, and the default theme
// leaves the menu bar transparent over it: its dark text would sit on near
// black. The bar gets the theme's own window colour instead, at the lowest
// priority, so a theme that styles menu bars itself still wins.
void follow_theme_background(GtkWidget* bar) {
  // Made at the first call and kept for later bars. If the style fails to load, the warning
  // appears once and the bar keeps the theme's look.
  static GtkCssProvider* provider = [] {
    GtkCssProvider* p = gtk_css_provider_new();
    GError* error = nullptr;
    if (!gtk_css_provider_load_from_data(p, "menubar { background-color: @theme_bg_color; }", -1, &error)) {
      logger()->warn("[menu] menu bar style not loaded: {}", error ? error->message : "unknown error");
      g_clear_error(&error);
    }
    return p;
  }();
  gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_FALLBACK);
}

}  // namespace

// The returned bar is a floating widget that has not been shown: the caller places it in a
// container, shows it and removes any earlier bar.
GtkWidget* build_menu_bar(GtkWindow* window, const std::vector<MenuItem>& menu,
                          std::function<void(const std::string&)> on_item, StandardActions standard) {
  // The window holds its own reference to an attached group, so replacing the stored pointer below
  // would not detach the old one. On the first build there is nothing stored and nothing to
  // remove.
  if (auto* old = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window), kAccelGroupKey)))
    gtk_window_remove_accel_group(window, old);
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accel);
  // Hands the reference from `gtk_accel_group_new` to the window's data; storing the next group,
  // or destroying the window, releases it.
  g_object_set_data_full(G_OBJECT(window), kAccelGroupKey, accel, g_object_unref);
  GtkWidget* bar = gtk_menu_bar_new();
  follow_theme_background(bar);
  auto shared = std::make_shared<Shared>(Shared{window, std::move(on_item), std::move(standard)});
  append_items(GTK_MENU_SHELL(bar), accel, menu, shared);
  return bar;
}

}  // namespace oskel::host
