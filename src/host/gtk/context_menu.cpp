// WebKit's own context menu, cut down to editing and copying. Its navigation items (Back,
// Forward, Stop, Reload, opening links or frames) would leave or reload the page, dropping
// unsaved work; a menu with nothing left is not shown.
#include <algorithm>
#include <iterator>

#include "host/gtk/gtk_host_impl.hpp"

namespace oskel::host {

namespace {

constexpr WebKitContextMenuAction kKept[] = {
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
    WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
    WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU,
    WEBKIT_CONTEXT_MENU_ACTION_BOLD,
    WEBKIT_CONTEXT_MENU_ACTION_ITALIC,
    WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE,
    WEBKIT_CONTEXT_MENU_ACTION_OUTLINE,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,  // only offered with developer extras on
    WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,        // separators, tidied below
};

bool kept(WebKitContextMenuItem* item) {
  auto action = webkit_context_menu_item_get_stock_action(item);
  return std::find(std::begin(kKept), std::end(kKept), action) != std::end(kKept);
}

/// Removes what is not kept, then separators at either end or next to each other.
void filter(WebKitContextMenu* menu) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    if (!kept(item)) webkit_context_menu_remove(menu, item);
    else if (WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item)) filter(sub);
  }
  g_list_free(items);
  bool previous_separator = true;  // drops a leading separator
  items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && previous_separator) webkit_context_menu_remove(menu, item);
    else previous_separator = separator;
  }
  g_list_free(items);
  guint n = webkit_context_menu_get_n_items(menu);
  if (n > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  filter(menu);
  return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: nothing to show
}

}  // namespace

void install_context_menu_filter(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace oskel::host
