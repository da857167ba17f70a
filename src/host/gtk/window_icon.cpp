#include "host/gtk/window_icon.hpp"

namespace oskel::host {

// 32 x 32 RGBA rows, generated at build time from the icon's source.
extern const unsigned char kWindowIconRgba[32 * 32 * 4];

namespace {
GdkPixbuf* window_icon() {
  // The pixels are static: the pixbuf borrows them and lives as long as the process.
  static GdkPixbuf* icon =
      gdk_pixbuf_new_from_data(kWindowIconRgba, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
  return icon;
}
}  // namespace

void apply_window_icon(GtkWindow* window) {
  gtk_window_set_default_icon(window_icon());
  gtk_window_set_icon(window, window_icon());
}

}  // namespace oskel::host
