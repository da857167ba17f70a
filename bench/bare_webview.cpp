// References for the shell's figures: a bare GTK window with a web view.
//   bare_webview FOLDER        loads the built page from a custom scheme (read
//                              from FOLDER), printing the same start-up markers
//                              as the app.
//   bare_webview --script FILE loads an empty page under the app's own origin
//                              (oskel://localhost, a secure, CORS-enabled
//                              scheme as the app registers it), runs FILE's
//                              text as the body of an async function there and
//                              prints "RESULT <json of its value>", or
//                              "ERROR <text>" and status 1.
//   bare_webview --script FILE --root FOLDER
//                              the same, the origin also serving FOLDER's
//                              files (a built page's assets, pdf.js among
//                              them) beside the empty page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

static std::string g_root;
static std::string g_script;
static int g_status = 0;

static const char* type_for(const std::string& path) {
  auto ends = [&](const char* ext) {
    size_t n = std::strlen(ext);
    return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  return "application/octet-stream";
}

static void marker(const char* name) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "MARK %s %lld\n", name, static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

static void serve_folder(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/") path = "/index.html";
  gchar* data = nullptr;
  gsize size = 0;
  std::string file = g_root + path;
  if (!g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* s = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, s, static_cast<gint64>(size), type_for(path));
  g_object_unref(s);
}

static void serve_empty_page(WebKitURISchemeRequest* request, gpointer) {
  static const char kPage[] = "<!doctype html><meta charset=utf-8><title>bare</title>";
  GInputStream* s = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, s, sizeof kPage - 1, "text/html");
  g_object_unref(s);
}

// The empty page at the origin's root; with --root, any other path is a file of that folder.
static void serve_script_origin(WebKitURISchemeRequest* request, gpointer data) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (g_root.empty() || path == "/" || path == "/index.html") serve_empty_page(request, data);
  else serve_folder(request, data);
}

static void run_script(WebKitWebView* view) {
  webkit_web_view_call_async_javascript_function(
      view, g_script.c_str(), static_cast<gssize>(g_script.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &error);
        if (!value) {
          std::printf("ERROR %s\n", error ? error->message : "the script failed");
          g_clear_error(&error);
          g_status = 1;
        } else {
          char* text = jsc_value_to_json(value, 0);
          std::printf("RESULT %s\n", text ? text : "null");
          g_free(text);
          g_object_unref(value);
        }
        std::fflush(stdout);
        gtk_main_quit();
      },
      nullptr);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool script_mode = argc > 2 && std::strcmp(argv[1], "--script") == 0;
  WebKitWebContext* ctx = webkit_web_context_get_default();
  const char* uri = "bare://localhost/index.html";
  if (script_mode) {
    gchar* text = nullptr;
    if (!g_file_get_contents(argv[2], &text, nullptr, nullptr)) {
      std::fprintf(stderr, "cannot read %s\n", argv[2]);
      return 2;
    }
    g_script = text;
    g_free(text);
    if (argc > 4 && std::strcmp(argv[3], "--root") == 0) g_root = argv[4];
    webkit_web_context_register_uri_scheme(ctx, "oskel", serve_script_origin, nullptr, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, "oskel");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "oskel");
    uri = "oskel://localhost/index.html";
  } else {
    g_root = argc > 1 ? argv[1] : ".";
    webkit_web_context_register_uri_scheme(ctx, "bare", serve_folder, nullptr, nullptr);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new_with_context(ctx);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     marker("window-shown");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer mode) {
                     if (e != WEBKIT_LOAD_FINISHED) return;
                     marker("page-loaded");
                     if (mode) run_script(v);
                     else gtk_main_quit();
                   }),
                   script_mode ? GINT_TO_POINTER(1) : nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_widget_show_all(window);
  gtk_main();
  return g_status;
}
