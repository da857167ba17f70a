#include "host/gtk/drop_target.hpp"

#include <gtk/gtk.h>

#include <vector>

#include "lib/json.hpp"

namespace oskel::host {

namespace {

constexpr const char* kDataKey = "oskel-drop-target";
constexpr const char* kUriList = "text/uri-list";

// One per web view, touched only on the main thread. `drag` is the external
// file drag in progress (compared, never dereferenced after it ends).
struct DropTarget {
  std::string window;
  std::function<void(const DragDropEvent&)> deliver;
  std::function<void(std::string_view, std::string)> emit;
  GdkDragContext* drag = nullptr;
  bool dropping = false;
  bool leave_pending = false;
  double drop_x = 0, drop_y = 0;
};

DropTarget* target_of(GtkWidget* widget) { return static_cast<DropTarget*>(g_object_get_data(G_OBJECT(widget), kDataKey)); }

// External drags offering a URI list are ours; drags from inside the
// application (the page's own drag and drop) are WebKit's.
bool is_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

DragDropEvent make_event(DropTarget& t, GtkWidget* widget, DragDropEvent::Kind kind, double x, double y) {
  const int scale = gtk_widget_get_scale_factor(widget);
  return DragDropEvent{kind, t.window, {}, x * scale, y * scale};
}

void deliver(DropTarget& t, const DragDropEvent& e) {
  if (t.deliver) t.deliver(e);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  DropTarget* t = target_of(widget);
  if (!t || (context != t->drag && !is_file_drag(context))) return FALSE;
  if (context != t->drag) {
    t->drag = context;
    t->dropping = false;
    deliver(*t, make_event(*t, widget, DragDropEvent::Kind::Enter, x, y));
  }
  t->leave_pending = false;
  deliver(*t, make_event(*t, widget, DragDropEvent::Kind::Over, x, y));
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  DropTarget* t = target_of(widget);
  if (!t || context != t->drag) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK also sends a leave just before a drop: report it only when no drop follows.
  t->leave_pending = true;
  g_object_ref(widget);
  g_idle_add_once(
      [](gpointer data) {
        auto* w = static_cast<GtkWidget*>(data);
        DropTarget* t = target_of(w);
        if (t && t->leave_pending && !t->dropping) {
          t->leave_pending = false;
          t->drag = nullptr;
          deliver(*t, DragDropEvent{DragDropEvent::Kind::Leave, t->window, {}, 0, 0});
        }
        g_object_unref(w);
      },
      widget);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  DropTarget* t = target_of(widget);
  if (!t || (context != t->drag && !is_file_drag(context))) return FALSE;
  t->drag = context;
  t->dropping = true;
  t->leave_pending = false;
  const int scale = gtk_widget_get_scale_factor(widget);
  t->drop_x = x * scale;
  t->drop_y = y * scale;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer) {
  DropTarget* t = target_of(widget);
  if (!t || !t->dropping || context != t->drag) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  t->dropping = false;
  t->drag = nullptr;
  std::vector<std::string> paths;
  if (char** uris = gtk_selection_data_get_uris(data)) {
    for (char** u = uris; *u; ++u) {
      // Only local files have a path; other URIs in the list are skipped.
      if (char* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (paths.empty()) return;
  DragDropEvent event{DragDropEvent::Kind::Drop, t->window, std::move(paths), t->drop_x, t->drop_y};
  // Recorded before the page hears of it, so the page's reads find the paths.
  deliver(*t, event);
  if (t->emit) t->emit(kDragDropEvent, drop_payload(event));
}

}  // namespace

std::string drop_payload(const DragDropEvent& event) {
  json payload = {{"type", "drop"}, {"paths", event.paths}, {"position", {{"x", event.x}, {"y", event.y}}}};
  return dump_json(payload);
}

void install_drop_target(WebKitWebView* view, std::string window_label,
                         std::function<void(const DragDropEvent&)> deliver_fn,
                         std::function<void(std::string_view, std::string)> emit) {
  auto* t = new DropTarget{std::move(window_label), std::move(deliver_fn), std::move(emit)};
  g_object_set_data_full(G_OBJECT(view), kDataKey, t, [](gpointer p) { delete static_cast<DropTarget*>(p); });
  // Connected handlers run before WebKit's class handlers; returning TRUE or
  // stopping the emission keeps these drags away from WebKit.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

}  // namespace oskel::host
