#include "host/gtk/desktop_services.hpp"

#include <gio/gio.h>

#include <string>

namespace oskel::host {

Status gio_reveal_path(std::string_view path) {
  // Ask the file manager to select the item; fall back to opening its folder.
  std::string p(path);
  GFile* file = g_file_new_for_path(p.c_str());
  char* uri = g_file_get_uri(file);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool shown = false;
  if (bus) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    GVariant* res = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    if (res) {
      shown = true;
      g_variant_unref(res);
    }
    g_object_unref(bus);
  }
  Status status;
  if (!shown) {
    GFile* parent = g_file_get_parent(file);
    char* parent_uri = g_file_get_uri(parent ? parent : file);
    if (!g_app_info_launch_default_for_uri(parent_uri, nullptr, &error)) {
      status = error ? error->message : "cannot reveal path";
      g_clear_error(&error);
    }
    g_free(parent_uri);
    if (parent) g_object_unref(parent);
  }
  g_free(uri);
  g_object_unref(file);
  return status;
}

Status gio_move_to_trash(std::string_view path) {
  std::string p(path);
  GFile* file = g_file_new_for_path(p.c_str());
  GError* error = nullptr;
  Status status;
  if (!g_file_trash(file, nullptr, &error)) {
    status = error ? error->message : "cannot move to trash";
    g_clear_error(&error);
  }
  g_object_unref(file);
  return status;
}

}  // namespace oskel::host
