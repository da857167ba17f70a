#include "host/gtk/menu_bar.hpp"

#include <memory>
#include <sstream>

namespace oskel::host {

namespace {

struct Activation {
  std::string id;
  std::shared_ptr<std::function<void(const std::string&)>> on_item;
};

void append_items(GtkMenuShell* shell, GtkAccelGroup* accel, const std::vector<MenuItem>& items,
                  const std::shared_ptr<std::function<void(const std::string&)>>& on_item) {
  for (const auto& item : items) {
    GtkWidget* w = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        w = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Submenu: {
        w = gtk_menu_item_new_with_mnemonic(item.label.c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), accel);
        append_items(GTK_MENU_SHELL(sub), accel, item.children, on_item);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        break;
      }
      case MenuItem::Kind::Action:
      case MenuItem::Kind::Standard: {
        w = gtk_menu_item_new_with_label(item.label.c_str());
        guint key = 0;
        GdkModifierType mods{};
        if (!item.accelerator.empty() && parse_accelerator(item.accelerator, key, mods))
          gtk_widget_add_accelerator(w, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        auto* act = new Activation{item.id, on_item};
        g_signal_connect_data(
            w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
              auto* a = static_cast<Activation*>(data);
              if (*a->on_item) (*a->on_item)(a->id);
            }),
            act, [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags{});
        break;
      }
    }
    gtk_menu_shell_append(shell, w);
  }
}

}  // namespace

bool parse_accelerator(const std::string& accel, guint& key, GdkModifierType& mods) {
  std::stringstream ss(accel);
  std::string part;
  std::vector<std::string> parts;
  while (std::getline(ss, part, '+')) parts.push_back(part);
  // "CmdOrCtrl+Plus" style: a trailing empty part after "+" means the plus key.
  if (!accel.empty() && accel.back() == '+') parts.push_back("Plus");
  if (parts.empty()) return false;
  int m = 0;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p == "CmdOrCtrl" || p == "CommandOrControl" || p == "Ctrl" || p == "Control" || p == "Cmd" ||
        p == "Command")
      m |= GDK_CONTROL_MASK;
    else if (p == "Shift")
      m |= GDK_SHIFT_MASK;
    else if (p == "Alt" || p == "Option")
      m |= GDK_MOD1_MASK;
    else if (p == "Super" || p == "Meta")
      m |= GDK_SUPER_MASK;
    else if (!p.empty())
      return false;
  }
  std::string k = parts.back();
  static const std::pair<const char*, const char*> names[] = {
      {"Plus", "plus"}, {"=", "equal"},      {"-", "minus"},   {",", "comma"},        {".", "period"},
      {"/", "slash"},   {"\\", "backslash"}, {";", "semicolon"}, {"'", "apostrophe"}, {"[", "bracketleft"},
      {"]", "bracketright"}, {"`", "grave"}, {"Enter", "Return"}, {"Esc", "Escape"}, {"Space", "space"},
      {"Backspace", "BackSpace"}, {"Delete", "Delete"}, {"Tab", "Tab"}, {"Up", "Up"}, {"Down", "Down"},
      {"Left", "Left"}, {"Right", "Right"}};
  for (const auto& [from, to] : names)
    if (k == from) k = to;
  if (k.size() == 1 && std::isalpha(static_cast<unsigned char>(k[0])))
    k[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(k[0])));
  key = gdk_keyval_from_name(k.c_str());
  if (key == GDK_KEY_VoidSymbol || key == 0) return false;
  mods = static_cast<GdkModifierType>(m);
  return true;
}

GtkWidget* build_menu_bar(GtkWindow* window, const std::vector<MenuItem>& menu,
                          std::function<void(const std::string&)> on_item) {
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accel);
  g_object_unref(accel);
  GtkWidget* bar = gtk_menu_bar_new();
  auto shared = std::make_shared<std::function<void(const std::string&)>>(std::move(on_item));
  append_items(GTK_MENU_SHELL(bar), accel, menu, shared);
  return bar;
}

}  // namespace oskel::host
