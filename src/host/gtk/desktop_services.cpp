/*
 * Moves files to the trash and reveals paths in the file manager. Trashing is one blocking call,
 * while a reveal is a chain of asynchronous callbacks sharing one heap-allocated job: get the
 * session bus, ask the file manager, and open the folder if either step fails. Each chain ends in
 * finish, which frees the job and reports the result.
 */
#include "host/gtk/desktop_services.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "lib/terminate_signals.hpp"

namespace oskel::host {

namespace {

struct Reveal {
  std::string path;
  std::function<void(Status)> done;
  // Until the folder's opener has been started.
  std::unique_ptr<terminate_signals::Unblocked> for_the_opener;

  // The callback is moved out first because deleting the job destroys its members. Nothing may
  // touch the job after this call, and it must have been created with new.
  void finish(Status status) {
    auto d = std::move(done);
    delete this;
    d(std::move(status));
  }

  // No file manager answered: open the item's folder instead.
  void open_folder() {
    GFile* file = g_file_new_for_path(path.c_str());
    GFile* parent = g_file_get_parent(file);
    // The root directory has no parent, so it is opened itself.
    char* uri = g_file_get_uri(parent ? parent : file);
    // Kept in the job rather than on the stack so that it outlasts this function; it goes away
    // when finish deletes the job.
    for_the_opener = std::make_unique<terminate_signals::Unblocked>();
    g_app_info_launch_default_for_uri_async(
        uri, nullptr, nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
          GError* error = nullptr;
          Status status;
          if (!g_app_info_launch_default_for_uri_finish(res, &error)) {
            status = error ? error->message : "cannot reveal path";
            g_clear_error(&error);
          }
          static_cast<Reveal*>(data)->finish(std::move(status));
        },
        this);
    g_free(uri);
    if (parent) g_object_unref(parent);
    g_object_unref(file);
  }

  void show_items(GDBusConnection* bus) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    // The call gives up after 3000 ms. g_variant_new consumes the builder, so it needs no
    // clearing.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* self = static_cast<Reveal*>(data);
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
          // A null reply covers a missing service, an error and a timeout alike, and the job
          // passes on to open_folder instead of finishing.
          if (!reply) return self->open_folder();
          g_variant_unref(reply);
          self->finish(std::nullopt);
        },
        this);
    g_free(uri);
    g_object_unref(file);
  }
};

}  // namespace

void gio_reveal_path(std::string path, std::function<void(Status)> done) {
  // Ask the file manager to select the item; fall back to opening its folder.
  auto* job = new Reveal{std::move(path), std::move(done)};
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* res, gpointer data) {
        auto* self = static_cast<Reveal*>(data);
        GDBusConnection* bus = g_bus_get_finish(res, nullptr);
        if (!bus) return self->open_folder();
        self->show_items(bus);
        // The pending call holds its own reference to the connection, so this one can go.
        g_object_unref(bus);
      },
      job);
}

// Blocks until the move is done; nullopt means success. The view is copied first because GIO needs
// a terminated string.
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
