/*
 * Listens on a Unix socket and answers JSON requests about the running GTK application, one object
 * per line. Each accepted client gets a Connection that reads a line, passes it to handle and then
 * asks for the next line, all through GLib's asynchronous callbacks. Most ops are answered before
 * the next line is read, but a script evaluation is answered when WebKit finishes it, so replies
 * can overtake one another and carry the request's id to be matched by. The widgets are reached
 * through the Target callbacks, asked anew for each request because the window or view may be
 * gone.
 */
#include "host/gtk/test_control.hpp"

#include <gdk/gdkx.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <memory>

#include "lib/json.hpp"
#include "lib/log.hpp"

namespace oskel::host {

// One client, allocated in on_incoming and deleted by its own close. It holds a reference on
// `socket` and owns `in`; `out` belongs to the socket connection and is not released here.
struct TestControl::Connection {
  TestControl* owner;
  GSocketConnection* socket;
  GDataInputStream* in;
  GOutputStream* out;

  // Writes synchronously, so the caller waits until the whole line is handed over. Write errors
  // are ignored; a client that has gone is noticed by the reading side.
  void write_line(const json& msg) {
    std::string line = dump_json(msg) + "\n";
    g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
  }

  // Keeps exactly one read outstanding: the next begins only after handle has returned, so
  // requests are taken up in the order they arrive.
  void read_next() {
    g_data_input_stream_read_line_async(
        in, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* c = static_cast<Connection*>(data);
          gsize len = 0;
          char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(src), res, &len, nullptr);
          // Null means end of stream or a read error. An empty line is not null and goes on to
          // handle. close deletes `c`, so nothing may touch it afterwards.
          if (!line) {
            c->close();
            return;
          }
          std::string text(line, len);
          g_free(line);
          c->owner->handle(c, text);
          c->read_next();
        },
        this);
  }

  void close() {
    g_object_unref(in);
    g_object_unref(socket);
    delete this;
  }
};

TestControl::TestControl(std::string socket_path, Target target)
    : socket_path_(std::move(socket_path)), target_(std::move(target)) {
  ::unlink(socket_path_.c_str());
  service_ = g_socket_service_new();
  GSocketAddress* addr = g_unix_socket_address_new(socket_path_.c_str());
  // A failed bind is logged and not thrown: the application runs on without the channel.
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), addr, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    logging::get("oskel_desktop_lib::host")->error("[test] cannot listen on {}: {}", socket_path_, error->message);
    g_clear_error(&error);
  }
  g_object_unref(addr);
  g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
  g_socket_service_start(service_);
}

TestControl::~TestControl() {
  g_socket_service_stop(service_);
  g_object_unref(service_);
  ::unlink(socket_path_.c_str());
}

gboolean TestControl::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
  // The service keeps the connection only for the duration of the signal, so the extra reference
  // is what keeps the socket open after this returns.
  auto* c = new Connection{static_cast<TestControl*>(self), G_SOCKET_CONNECTION(g_object_ref(connection)), nullptr,
                           nullptr};
  c->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  c->out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  c->read_next();
  return TRUE;
}

namespace {

// Turns a GTK mnemonic label into the text the user sees: "_Save _All" gives "Save All". In a
// doubled underscore the first is kept and the second dropped, so "a__b" gives "a_b". A null label
// gives an empty string.
std::string without_mnemonic(const char* label) {
  std::string out;
  for (const char* p = label ? label : ""; *p; ++p) {
    if (*p == '_' && p[1] != '_') continue;
    out += *p;
  }
  return out;
}

void collect_menu_items(GtkMenuShell* shell, json& out) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* it = children; it; it = it->next) {
    GtkWidget* child = GTK_WIDGET(it->data);
    if (!gtk_widget_get_visible(child) || !GTK_IS_MENU_ITEM(child) || GTK_IS_SEPARATOR_MENU_ITEM(child)) continue;
    out.push_back(without_mnemonic(gtk_menu_item_get_label(GTK_MENU_ITEM(child))));
  }
  // Frees only the list; the widgets in it still belong to the container.
  g_list_free(children);
}

// Walks the widget tree depth first and stops at a button, so the label widgets inside it are not
// visited.
void collect_buttons(GtkWidget* widget, json& out) {
  if (GTK_IS_BUTTON(widget)) {
    if (gtk_widget_get_visible(widget)) out.push_back(without_mnemonic(gtk_button_get_label(GTK_BUTTON(widget))));
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it; it = it->next) collect_buttons(GTK_WIDGET(it->data), out);
  g_list_free(children);
}

/// Every shown window besides `main`: message dialogs with their texts and buttons in the
/// order shown, popup menus with their items; with the X window id, for real keys.
json other_toplevels(GtkWidget* main_window) {
  json out = json::array();
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    GtkWidget* w = GTK_WIDGET(it->data);
    // Unmapped toplevels exist but are not on screen, so they are passed over.
    if (w == main_window || !gtk_widget_get_mapped(w)) continue;
    json entry = {{"kind", "window"}};
    GdkWindow* gw = gtk_widget_get_window(w);
    // Window ids exist only on the X11 backend; elsewhere the entry has no "xid".
    if (gw && GDK_IS_X11_WINDOW(gw)) entry["xid"] = static_cast<std::uint64_t>(gdk_x11_window_get_xid(gw));
    // GTK puts a popup menu inside a toplevel of its own, so a menu is recognised by the window's
    // child.
    GtkWidget* child = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
    if (GTK_IS_MESSAGE_DIALOG(w)) {
      gchar* text = nullptr;
      gchar* secondary = nullptr;
      // g_object_get returns copies of both strings, hence the g_free calls below.
      g_object_get(w, "text", &text, "secondary-text", &secondary, nullptr);
      entry["kind"] = "dialog";
      entry["text"] = text ? text : "";
      entry["secondary"] = secondary ? secondary : "";
      g_free(text);
      g_free(secondary);
      json buttons = json::array();
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      collect_buttons(gtk_dialog_get_action_area(GTK_DIALOG(w)), buttons);
      G_GNUC_END_IGNORE_DEPRECATIONS
      entry["buttons"] = std::move(buttons);
      GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w));
      entry["focus"] = focus && GTK_IS_BUTTON(focus) ? without_mnemonic(gtk_button_get_label(GTK_BUTTON(focus))) : "";
    } else if (child && GTK_IS_MENU(child)) {
      json items = json::array();
      collect_menu_items(GTK_MENU_SHELL(child), items);
      entry["kind"] = "menu";
      entry["items"] = std::move(items);
    }
    out.push_back(std::move(entry));
  }
  g_list_free(windows);
  return out;
}

}  // namespace

void TestControl::handle(Connection* conn, const std::string& line) {
  json msg = json::parse(line, nullptr, false);
  // The parse reports bad input as a discarded value instead of throwing. That and any JSON other
  // than an object get no reply at all.
  if (!msg.is_object()) return;
  json id = msg.value("id", json());
  std::string op = msg.value("op", "");
  if (op == "window") {
    GtkWidget* w = target_.window();
    json state = {{"id", id}, {"ok", true}, {"exists", w != nullptr}};
    if (w) {
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(w), &width, &height);
      state["visible"] = static_cast<bool>(gtk_widget_get_visible(w));
      state["width"] = width;
      state["height"] = height;
      state["title"] = gtk_window_get_title(GTK_WINDOW(w)) ? gtk_window_get_title(GTK_WINDOW(w)) : "";
      GdkWindow* gw = gtk_widget_get_window(w);
      // The GdkWindow exists only once the widget is realized; before that the window counts as
      // not iconified.
      state["iconified"] = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
      WebKitWebView* v = target_.view();
      state["uri"] = v && webkit_web_view_get_uri(v) ? webkit_web_view_get_uri(v) : "";
    }
    conn->write_line(state);
    return;
  }
  if (op == "toplevels") {
    conn->write_line({{"id", id}, {"ok", true}, {"windows", other_toplevels(target_.window())}});
    return;
  }
  if (op == "close") {
    // The reply says only that closing was requested: the window may still be there, for example
    // behind a question about unsaved work.
    target_.close_window();
    conn->write_line({{"id", id}, {"ok", true}});
    return;
  }
  if (op == "iconify") {
    if (GtkWidget* w = target_.window()) gtk_window_iconify(GTK_WINDOW(w));
    conn->write_line({{"id", id}, {"ok", true}});
    return;
  }
  if (op == "exit") {
    // Reply and flush come before the exit call, since the process may not live to send them
    // later.
    conn->write_line({{"id", id}, {"ok", true}});
    g_output_stream_flush(conn->out, nullptr, nullptr);
    target_.exit(msg.value("code", 0));
    return;
  }
  if (op != "eval") {
    conn->write_line({{"id", id}, {"ok", false}, {"error", "unknown op " + op}});
    return;
  }
  WebKitWebView* view = target_.view();
  if (!view) {
    conn->write_line({{"id", id}, {"ok", false}, {"error", "no window"}});
    return;
  }
  // Carries the connection and id to the callback, which must be captureless to serve as a C
  // function pointer. The callback's unique_ptr frees it on every path.
  struct Pending {
    Connection* conn;
    json id;
  };
  std::string body = msg.value("js", "");
  // The connection outlives pending evaluations in practice: tests wait for
  // every reply before closing.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &error);
        if (!value) {
          p->conn->write_line({{"id", p->id}, {"ok", false}, {"error", error ? error->message : "failed"}});
          g_clear_error(&error);
          return;
        }
        // Undefined has no JSON form, so a script that returns nothing yields null. With id 7,
        // "return 1 + 1" is answered with ok true and value 2.
        json result = nullptr;
        if (!jsc_value_is_undefined(value)) {
          char* text = jsc_value_to_json(value, 0);
          if (text) {
            result = json::parse(text, nullptr, false);
            g_free(text);
          }
        }
        g_object_unref(value);
        p->conn->write_line({{"id", p->id}, {"ok", true}, {"value", result}});
      },
      new Pending{conn, id});
}

}  // namespace oskel::host
