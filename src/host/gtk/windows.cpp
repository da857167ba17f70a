// Window `main`: built from the first window definition, with the page, the
// drop target, the navigation policy and the menu bar; and the window
// operations of the host interface.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string_view>
#include <vector>

#include "host/gtk/drop_target.hpp"
#include "host/gtk/gtk_host_impl.hpp"
#include "host/gtk/ipc_script.hpp"
#include "host/gtk/menu_bar.hpp"
#include "host/gtk/window_icon.hpp"

namespace oskel::host {

// Set on the web view while its page's process is gone.
constexpr const char* kPageGoneKey = "oskel-page-gone";
// The web view's `ClickOrder`.
constexpr const char* kClickOrderKey = "oskel-click-order";
// How long a click waits for the page to report the next key before it; then
// the count is dropped (a key the page never saw) and clicks pass.
constexpr guint kClickWaitLimitMs = 1000;

// Clicks wait for the keys typed before them. The web view queues keys and
// pointer events for its page apart, so a click could reach the page before
// letters typed just ahead of it: the text was saved without them. The page
// reports every key it is given (the injected script); while some are still
// on their way, button presses, and the moves and releases after them, are
// held and then delivered in order.
struct ClickOrder {
  GtkWidget* view = nullptr;
  unsigned keys_unseen = 0;
  std::deque<GdkEvent*> held;
  guint limit = 0;
  bool delivering = false;

  ~ClickOrder() {
    if (limit) g_source_remove(limit);
    for (GdkEvent* e : held) gdk_event_free(e);
  }

  void deliver() {
    if (limit) g_source_remove(limit);
    limit = 0;
    std::deque<GdkEvent*> events;
    events.swap(held);
    delivering = true;
    for (GdkEvent* e : events) {
      gtk_main_do_event(e);
      gdk_event_free(e);
    }
    delivering = false;
  }

  void key_given() { ++keys_unseen; }

  void key_seen() {
    if (keys_unseen > 0) --keys_unseen;
    if (held.empty()) return;
    if (keys_unseen == 0) {
      deliver();
    } else {
      // The page is taking the keys, however slowly: wait on.
      g_source_remove(limit);
      limit = g_timeout_add(kClickWaitLimitMs, on_limit, this);
    }
  }

  // True when the event is kept for later.
  bool hold(GdkEvent* event) {
    if (delivering) return false;
    if (held.empty()) {
      const bool press = event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS ||
                         event->type == GDK_3BUTTON_PRESS;
      if (!press || keys_unseen == 0 || g_object_get_data(G_OBJECT(view), kPageGoneKey)) return false;
      limit = g_timeout_add(kClickWaitLimitMs, on_limit, this);
    }
    held.push_back(gdk_event_copy(event));
    return true;
  }

  static gboolean on_limit(gpointer data) {
    auto* self = static_cast<ClickOrder*>(data);
    self->limit = 0;
    self->keys_unseen = 0;
    self->deliver();
    return G_SOURCE_REMOVE;
  }
};

static gboolean hold_pointer_event(GtkWidget*, GdkEvent* event, gpointer data) {
  return static_cast<ClickOrder*>(data)->hold(event);
}

static void install_click_order(WebKitWebView* view, WebKitUserContentManager* ucm) {
  auto* order = new ClickOrder{};
  order->view = GTK_WIDGET(view);
  g_object_set_data_full(G_OBJECT(view), kClickOrderKey, order,
                         +[](gpointer p) { delete static_cast<ClickOrder*>(p); });
  // Before the web view's own handlers, which hand the event to the page.
  for (const char* signal : {"button-press-event", "button-release-event", "motion-notify-event"})
    g_signal_connect(view, signal, G_CALLBACK(hold_pointer_event), order);
  webkit_user_content_manager_register_script_message_handler(ucm, "oskelKeySeen");
  // Tied to the view: the manager may outlive it.
  g_signal_connect_object(ucm, "script-message-received::oskelKeySeen",
                          G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer v) {
                            if (auto* o = static_cast<ClickOrder*>(g_object_get_data(G_OBJECT(v), kClickOrderKey)))
                              o->key_seen();
                          }),
                          view, GConnectFlags{});
}

// Window `main` hands keys to the page first and to the menu's accelerators
// only when the page left them (did not prevent their default action). GTK's
// own order, accelerators first, let an accelerator overtake the keys still
// queued for the page: text typed just before Ctrl+1 or Ctrl+Q landed in a
// hidden field or was lost. The web view queues a key for its page and, when
// the page leaves it, delivers it to the window again; that second delivery
// runs the accelerators, then the window's own key bindings, and stops there
// so the page is not given the key twice.
struct OskelMainWindow {
  GtkWindow parent;
};
struct OskelMainWindowClass {
  GtkWindowClass parent_class;
};
G_DEFINE_TYPE(OskelMainWindow, oskel_main_window, GTK_TYPE_WINDOW)

// The key that opens the menu bar (F10): the menu then takes the keys that
// follow, so it must open at once, not after the page's queue.
static bool opens_menu_bar(GtkWidget* widget, const GdkEventKey* event) {
  gchar* text = nullptr;
  g_object_get(gtk_widget_get_settings(widget), "gtk-menu-bar-accel", &text, nullptr);
  guint key = 0;
  GdkModifierType mods{};
  if (text && *text) gtk_accelerator_parse(text, &key, &mods);
  g_free(text);
  const auto state = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  return key != 0 && gdk_keyval_to_lower(event->keyval) == gdk_keyval_to_lower(key) && state == mods;
}

static gboolean oskel_main_window_key_press(GtkWidget* widget, GdkEventKey* event) {
  GtkWindow* window = GTK_WINDOW(widget);
  GtkWidget* focus = gtk_window_get_focus(window);
  // Without a page to ask (another widget has the focus, or the page's process
  // is gone and would never hand the key back), GTK's usual order applies.
  if (!focus || !WEBKIT_IS_WEB_VIEW(focus) || g_object_get_data(G_OBJECT(focus), kPageGoneKey) ||
      opens_menu_bar(widget, event))
    return GTK_WIDGET_CLASS(oskel_main_window_parent_class)->key_press_event(widget, event);
  if (gtk_window_propagate_key_event(window, event)) {
    // Taken by the web view: queued for the page (a key handed back is not).
    if (auto* order = static_cast<ClickOrder*>(g_object_get_data(G_OBJECT(focus), kClickOrderKey)))
      order->key_given();
    return TRUE;
  }
  if (gtk_window_activate_key(window, event)) return TRUE;
  return gtk_bindings_activate_event(G_OBJECT(widget), event);
}

void oskel_main_window_class_init(OskelMainWindowClass* klass) {
  GTK_WIDGET_CLASS(klass)->key_press_event = oskel_main_window_key_press;
}

void oskel_main_window_init(OskelMainWindow*) {}

static GType main_window_type() { return oskel_main_window_get_type(); }

namespace {

// Start-up timing for benchmarks: CLOCK_MONOTONIC, shared with the measuring script.
void print_marker(const char* name) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "MARK %s %lld\n", name, static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  // Unsaved work: the user is asked first; an agreed close comes back here.
  if (impl->hold_close()) return TRUE;
  // Closing the last window asks to exit without a code; the shell refuses,
  // so the window goes and the process stays.
  bool prevent = impl->hooks.run_event && impl->hooks.run_event({RunEvent::Kind::ExitRequested, std::nullopt});
  if (!prevent) invoke_on_main([impl] { impl->self.request_exit(0); });
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  impl->window = nullptr;
  impl->view = nullptr;
  impl->close_confirmed = false;
  impl->reload_confirmed = false;
  impl->menu_bar = nullptr;
  impl->box = nullptr;
}

void track_page_process(WebKitWebView* view) {
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                     g_object_set_data(G_OBJECT(v), kPageGoneKey, GINT_TO_POINTER(1));
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_COMMITTED) g_object_set_data(G_OBJECT(v), kPageGoneKey, nullptr);
                   }),
                   nullptr);
}

void add_bench_markers(GtkWidget* window, WebKitWebView* view) {
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     print_marker("window-shown");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_FINISHED) print_marker("page-loaded");
                   }),
                   nullptr);
}

}  // namespace

void GtkHost::Impl::create_window() {
  const WindowConfig& wc = config.windows.front();
  window = GTK_WIDGET(g_object_new(main_window_type(), "type", GTK_WINDOW_TOPLEVEL, nullptr));
  gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
  apply_window_icon(GTK_WINDOW(window));
  gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
  gtk_window_set_resizable(GTK_WINDOW(window), wc.resizable);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  GdkRGBA bg{wc.background[0] / 255.0, wc.background[1] / 255.0, wc.background[2] / 255.0, wc.background[3] / 255.0};
  gtk_widget_override_background_color(window, GTK_STATE_FLAG_NORMAL, &bg);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kIpcScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, nullptr));
  install_click_order(view, ucm);
  g_object_unref(ucm);
  webkit_web_view_set_background_color(view, &bg);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("OSKEL_DEVTOOLS") != nullptr);
  // WebGL inside workers stays off, as WebKitGTK ships it: with it on, drawing a large citation
  // network from a worker crashed the web process (an internal assertion) in about half the runs.
  if (!config.cors_exempt_urls.empty()) {
    std::vector<const gchar*> allow;
    for (const std::string& url : config.cors_exempt_urls) allow.push_back(url.c_str());
    allow.push_back(nullptr);
    webkit_web_view_set_cors_allowlist(view, allow.data());
  }
  install_navigation_policy(view, this);
  install_context_menu_filter(view);
  install_drop_target(
      view, kMain,
      [this](const DragDropEvent& e) {
        if (on_drop) on_drop(e);
      },
      [this](std::string_view event, std::string payload) { self.emit(event, std::move(payload)); });

  box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  menu_bar = nullptr;
  gtk_container_add(GTK_CONTAINER(window), box);
  if (!menu.empty()) install_menu_bar();
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);

  track_page_process(view);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  if (std::getenv("OSKEL_BENCH_MARKERS")) add_bench_markers(window, view);

  std::string url = origin + "/" + wc.url;
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

void GtkHost::Impl::install_menu_bar() {
  if (!box) return;
  if (menu_bar) gtk_widget_destroy(menu_bar);
  StandardActions standard{[this] { return view; }, [this] { quit_after_confirming(); }, config.product_name,
                           config.version};
  menu_bar = build_menu_bar(
      GTK_WINDOW(window), menu,
      [this](const std::string& id) {
        if (on_menu_item) on_menu_item(id);
      },
      std::move(standard));
  gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_bar);
}

bool GtkHost::window_exists(std::string_view label) { return label == kMain && impl_->window != nullptr; }

bool GtkHost::any_window_visible() { return impl_->window && gtk_widget_get_visible(impl_->window); }

Status GtkHost::unminimize_window(std::string_view label) {
  if (!window_exists(label)) return "window not found";
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  return std::nullopt;
}

Status GtkHost::show_window(std::string_view label) {
  if (!window_exists(label)) return "window not found";
  gtk_widget_show_all(impl_->window);
  return std::nullopt;
}

Status GtkHost::focus_window(std::string_view label) {
  if (!window_exists(label)) return "window not found";
  gtk_window_present(GTK_WINDOW(impl_->window));
  return std::nullopt;
}

Status GtkHost::create_main_window() {
  if (impl_->window) return "window main already exists";
  impl_->create_window();
  return std::nullopt;
}

Status GtkHost::set_menu(const std::vector<MenuItem>& menu, std::function<void(const std::string&)> on_item) {
  impl_->menu = menu;
  impl_->on_menu_item = std::move(on_item);
  if (impl_->window) impl_->install_menu_bar();
  return std::nullopt;
}

}  // namespace oskel::host
