#include "host/gtk/gtk_host.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "host/gtk/desktop_services.hpp"
#include "host/gtk/drop_target.hpp"
#include "host/gtk/ipc_script.hpp"
#include "host/gtk/menu_bar.hpp"
#include "host/gtk/test_control.hpp"
#include "lib/log.hpp"
#include "lib/paths.hpp"

namespace oskel::host {

namespace {

constexpr const char* kMain = "main";
constexpr const char* kIpcPrefix = "/__ipc/";

auto logger() { return logging::get("oskel_desktop_lib::host"); }

// Runs a std::function on the GLib main context.
void invoke_on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string js_string_literal(std::string_view s) {
  // JSON string syntax is valid JavaScript.
  return dump_json(json(std::string(s)));
}

// Start-up timing for benchmarks: CLOCK_MONOTONIC, shared with the measuring script.
void print_marker(const char* name) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "MARK %s %lld\n", name, static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string read_stream(GInputStream* stream) {
  std::string body;
  if (!stream) return body;
  char buf[65536];
  while (true) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  return body;
}

}  // namespace

struct GtkHost::Impl {
  GtkHost& self;
  const AppConfig& config;
  GtkHostHooks hooks;
  std::string origin;  // "oskel://localhost"
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;  // window `main`; null once destroyed
  WebKitWebView* view = nullptr;
  GtkWidget* menu_bar = nullptr;
  GtkWidget* box = nullptr;
  bool test_mode = false;
  std::unique_ptr<TestControl> test_control;
  int exit_code = 0;
  bool exiting = false;
  std::vector<MenuItem> menu;
  std::function<void(const std::string&)> on_menu_item;
  std::function<void(const DragDropEvent&)> on_drop;

  Impl(GtkHost& s, const AppConfig& c) : self(s), config(c), origin(c.scheme + "://localhost") {}

  // ---- page serving and the command bridge ---------------------------------

  static void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
                     std::vector<std::pair<std::string, std::string>> extra = {}) {
    auto* owned = new std::string(std::move(body));
    const gint64 length = static_cast<gint64>(owned->size());
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    std::string ct(content_type);
    webkit_uri_scheme_response_set_content_type(response, ct.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", ct.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    for (const auto& [k, v] : extra) soup_message_headers_replace(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  bool from_own_page(WebKitURISchemeRequest* request) const {
    WebKitWebView* v = webkit_uri_scheme_request_get_web_view(request);
    const char* uri = v ? webkit_web_view_get_uri(v) : nullptr;
    if (!uri || !starts_with(uri, origin + "/")) return false;
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
    const char* req_origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
    return !req_origin || origin == req_origin;
  }

  void serve_asset(WebKitURISchemeRequest* request, std::string path) {
    if (path.empty() || path == "/") path = "/index.html";
    const EmbeddedAsset* asset = config.assets ? config.assets->find(path) : nullptr;
    std::string data;
    if (!asset || !decompress_asset(*asset, data)) {
      finish(request, 404, "text/plain; charset=utf-8", "not found: " + path);
      return;
    }
    finish(request, 200, content_type_for(path), std::move(data),
           {{"Content-Security-Policy", config.content_security_policy}});
  }

  void on_scheme_request(WebKitURISchemeRequest* request) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!starts_with(path, kIpcPrefix) && !starts_with(path, "/__test/")) {
      serve_asset(request, path);
      return;
    }
    if (!from_own_page(request)) {
      finish(request, 403, "text/plain; charset=utf-8", "commands are only accepted from the application's pages",
             {{"X-Oskel-Reply", "error"}});
      return;
    }
    GInputStream* body_stream = webkit_uri_scheme_request_get_http_body(request);
    std::string body = read_stream(body_stream);
    if (body_stream) g_object_unref(body_stream);

    if (starts_with(path, "/__test/")) {
      serve_test(request, path, std::move(body));
      return;
    }
    if (!method || std::strcmp(method, "POST") != 0) {
      finish(request, 405, "text/plain; charset=utf-8", "commands must be POST", {{"X-Oskel-Reply", "error"}});
      return;
    }
    std::string name = percent_decode(path.substr(std::strlen(kIpcPrefix)));
    if (starts_with(name, "plugin:")) {
      reply(request, plugin_command(name, body));
      return;
    }
    g_object_ref(request);
    IncomingCall call{name, std::move(body), kMain, [request](Reply r) {
                        invoke_on_main([request, r = std::move(r)]() mutable {
                          reply(request, std::move(r));
                          g_object_unref(request);
                        });
                      }};
    if (!hooks.command || !hooks.command(std::move(call))) {
      reply(request, Reply::error(command_not_found(name)));
      g_object_unref(request);
    }
  }

  static void reply(WebKitURISchemeRequest* request, Reply r) {
    switch (r.kind) {
      case Reply::Kind::Json:
        finish(request, 200, "application/json", std::move(r.body), {{"X-Oskel-Reply", "json"}});
        break;
      case Reply::Kind::Bytes:
        finish(request, 200, "application/octet-stream", std::move(r.body), {{"X-Oskel-Reply", "bytes"}});
        break;
      case Reply::Kind::Error:
        finish(request, 400, "text/plain; charset=utf-8", std::move(r.body), {{"X-Oskel-Reply", "error"}});
        break;
    }
  }

  // Bare endpoints for benchmarks, only with the test-control channel on.
  void serve_test(WebKitURISchemeRequest* request, const std::string& path, std::string body) {
    if (!test_mode) {
      finish(request, 404, "text/plain; charset=utf-8", "not found");
      return;
    }
    if (path == "/__test/echo") {
      finish(request, 200, "application/json", std::move(body), {{"X-Oskel-Reply", "json"}});
      return;
    }
    if (starts_with(path, "/__test/blob/")) {
      size_t size = std::strtoull(path.c_str() + std::strlen("/__test/blob/"), nullptr, 10);
      std::string data(size, '\0');
      for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i & 0xff);
      finish(request, 200, "application/octet-stream", std::move(data), {{"X-Oskel-Reply", "bytes"}});
      return;
    }
    finish(request, 404, "text/plain; charset=utf-8", "not found");
  }

  // The host's own facilities reached from the page.
  Reply plugin_command(const std::string& name, const std::string& body) {
    json args = json::parse(body, nullptr, false);
    if (!args.is_object()) args = json::object();
    if (name == "plugin:app|version") return Reply::value(json(config.version));
    if (name == "plugin:opener|open_url") {
      std::string url = args.value("url", "");
      // Any page script can call this directly: the scope is enforced here, not in the page.
      if (!opener_allows(url)) return Reply::error("url not allowed by the opener scope: " + url);
      if (auto err = self.open_url(url)) return Reply::error(*err);
      return Reply::null();
    }
    if (name == "plugin:dialog|message") {
      std::string kind = args.value("kind", "info");
      self.message_dialog(args.value("title", config.product_name), args.value("message", ""),
                          kind == "error" ? MessageKind::Error
                                          : kind == "warning" ? MessageKind::Warning : MessageKind::Info);
      return Reply::null();
    }
    if (name == "plugin:process|exit") {
      int code = args.value("code", 0);
      invoke_on_main([this, code] { self.request_exit(code); });
      return Reply::null();
    }
    return Reply::error(command_not_found(name));
  }

  // ---- navigation: the window never leaves the application's scheme ---------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(req);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && starts_with(uri, impl->origin + "/")) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (opener_allows(uri)) {
      impl->self.open_url(uri);
    } else if (!starts_with(uri, impl->origin + "/")) {
      logger()->warn("[host] blocked navigation to {}", uri);
    }
    return TRUE;
  }

  // ---- windows ---------------------------------------------------------------

  void create_window() {
    const WindowConfig& wc = config.windows.front();
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
    gtk_window_set_resizable(GTK_WINDOW(window), wc.resizable);
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    GdkRGBA bg{wc.background[0] / 255.0, wc.background[1] / 255.0, wc.background[2] / 255.0,
               wc.background[3] / 255.0};
    gtk_widget_override_background_color(window, GTK_STATE_FLAG_NORMAL, &bg);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(kIpcScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                        nullptr));
    g_object_unref(ucm);
    webkit_web_view_set_background_color(view, &bg);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, std::getenv("OSKEL_DEVTOOLS") != nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    install_drop_target(
        view, kMain, [this](const DragDropEvent& e) { if (on_drop) on_drop(e); },
        [this](std::string_view event, std::string payload) { self.emit(event, std::move(payload)); });

    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    menu_bar = nullptr;
    gtk_container_add(GTK_CONTAINER(window), box);
    if (!menu.empty()) install_menu_bar();
    gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);

    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* impl = static_cast<Impl*>(data);
                       // Closing the last window asks to exit without a code;
                       // the shell refuses, so the window goes and the process stays.
                       bool prevent = impl->hooks.run_event &&
                                      impl->hooks.run_event({RunEvent::Kind::ExitRequested, std::nullopt});
                       if (!prevent) invoke_on_main([impl] { impl->self.request_exit(0); });
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* impl = static_cast<Impl*>(data);
                       impl->window = nullptr;
                       impl->view = nullptr;
                       impl->menu_bar = nullptr;
                       impl->box = nullptr;
                     }),
                     this);

    if (std::getenv("OSKEL_BENCH_MARKERS")) {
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
    std::string url = origin + "/" + wc.url;
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
  }

  // The application menu above the page, from the menu table.
  void install_menu_bar();

  void init_context() {
    std::string data = (app_data_dir() / "webview").string();
    std::string cache = (app_data_dir() / "webview-cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::vector<std::string> langs;
    if (const char* lang = std::getenv("LANG"); lang && *lang && std::strcmp(lang, "C") != 0 &&
                                                std::strncmp(lang, "C.", 2) != 0 && std::strcmp(lang, "POSIX") != 0) {
      std::string l(lang);
      l = l.substr(0, l.find_first_of(".@"));
      std::replace(l.begin(), l.end(), '_', '-');
      langs.push_back(l);
    }
    langs.push_back("en-US");
    std::vector<const char*> ptrs;
    for (auto& l : langs) ptrs.push_back(l.c_str());
    ptrs.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, ptrs.data());
    webkit_web_context_register_uri_scheme(
        context, config.scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->on_scheme_request(request); },
        this, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(sec, config.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, config.scheme.c_str());
  }
};

GtkHost::GtkHost(const AppConfig& config) : impl_(std::make_unique<Impl>(*this, config)) {}

GtkHost::~GtkHost() = default;

int GtkHost::run(GtkHostHooks hooks) {
  impl_->hooks = std::move(hooks);
  impl_->init_context();
  if (const char* control = std::getenv("OSKEL_TEST_CONTROL"); control && *control) {
    impl_->test_mode = true;
    impl_->test_control = std::make_unique<TestControl>(
        control, TestControl::Target{
                     [this] { return impl_->view; },
                     [this] { return impl_->window; },
                     [this] {
                       if (impl_->window) gtk_window_close(GTK_WINDOW(impl_->window));
                     },
                     [this](int code) { request_exit(code); },
                 });
  }
  impl_->create_window();

  auto on_signal = +[](gpointer data) -> gboolean {
    static_cast<GtkHost*>(data)->request_exit(0);
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, on_signal, this);
  g_unix_signal_add(SIGINT, on_signal, this);

  g_idle_add_once(
      [](gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->hooks.setup) return;
        if (auto err = impl->hooks.setup()) {
          g_printerr("error while running the setup hook: %s\n", err->c_str());
          std::exit(101);
        }
      },
      impl_.get());
  gtk_main();
  return impl_->exit_code;
}

void GtkHost::post_main(std::function<void()> fn) { invoke_on_main(std::move(fn)); }

void GtkHost::emit(std::string_view event, std::string payload_json) { emit_to("", event, std::move(payload_json)); }

void GtkHost::emit_to(std::string_view, std::string_view event, std::string payload_json) {
  // One window today: every event goes to the page of `main` when it exists.
  std::string script = "window.__OSKEL_IPC__ && window.__OSKEL_IPC__.__dispatch(" + js_string_literal(event) + ", " +
                       payload_json + ");";
  invoke_on_main([this, script = std::move(script)] {
    if (!impl_->view) return;
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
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

namespace {

GtkFileChooserNative* make_chooser(GtkWindow* parent, const std::string& title, GtkFileChooserAction action,
                                   const std::vector<DialogFilter>& filters) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      std::string lower = "*." + ext;
      gtk_file_filter_add_pattern(filter, lower.c_str());
      std::string upper = lower;
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper != lower) gtk_file_filter_add_pattern(filter, upper.c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  return chooser;
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it; it = it->next) {
    char* p = g_file_get_path(G_FILE(it->data));
    if (p) out.emplace_back(p);
    g_free(p);
  }
  g_slist_free_full(files, g_object_unref);
  return out;
}

}  // namespace

void GtkHost::open_dialog(OpenDialog options, PathsCallback done) {
  invoke_on_main([this, options = std::move(options), done = std::move(done)]() mutable {
    auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = make_chooser(impl_->window ? GTK_WINDOW(impl_->window) : nullptr, options.title,
                                                 action, options.filters);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
    if (options.start_dir) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.start_dir->c_str());
    gint rc = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    std::optional<std::vector<std::string>> result;
    if (rc == GTK_RESPONSE_ACCEPT) result = chosen_paths(GTK_FILE_CHOOSER(chooser));
    g_object_unref(chooser);
    done(std::move(result));
  });
}

void GtkHost::save_dialog(SaveDialog options, PathCallback done) {
  invoke_on_main([this, options = std::move(options), done = std::move(done)]() mutable {
    GtkFileChooserNative* chooser = make_chooser(impl_->window ? GTK_WINDOW(impl_->window) : nullptr, options.title,
                                                 GTK_FILE_CHOOSER_ACTION_SAVE, options.filters);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!options.default_name.empty())
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), options.default_name.c_str());
    gint rc = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    std::optional<std::string> result;
    if (rc == GTK_RESPONSE_ACCEPT) {
      auto paths = chosen_paths(GTK_FILE_CHOOSER(chooser));
      if (!paths.empty()) result = paths.front();
    }
    g_object_unref(chooser);
    done(std::move(result));
  });
}

void GtkHost::message_dialog(std::string title, std::string message, MessageKind kind) {
  invoke_on_main([this, title = std::move(title), message = std::move(message), kind] {
    GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                          : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                         : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(impl_->window ? GTK_WINDOW(impl_->window) : nullptr,
                                               GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  });
}

Status GtkHost::open_url(std::string_view url) {
  std::string u(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
    std::string msg = error ? error->message : "cannot open URL";
    g_clear_error(&error);
    return msg;
  }
  return std::nullopt;
}

Status GtkHost::reveal_path(std::string_view path) { return gio_reveal_path(path); }

Status GtkHost::move_to_trash(std::string_view path) { return gio_move_to_trash(path); }

Status GtkHost::set_menu(const std::vector<MenuItem>& menu, std::function<void(const std::string&)> on_item) {
  impl_->menu = menu;
  impl_->on_menu_item = std::move(on_item);
  if (impl_->window) impl_->install_menu_bar();
  return std::nullopt;
}

void GtkHost::set_drop_listener(std::function<void(const DragDropEvent&)> listener) {
  impl_->on_drop = std::move(listener);
}

void GtkHost::request_exit(int code) {
  if (impl_->exiting) return;
  if (impl_->hooks.run_event && impl_->hooks.run_event({RunEvent::Kind::ExitRequested, code})) return;
  impl_->exiting = true;
  impl_->exit_code = code;
  if (impl_->hooks.run_event) impl_->hooks.run_event({RunEvent::Kind::Exit, std::nullopt});
  gtk_main_quit();
}

void GtkHost::Impl::install_menu_bar() {
  if (!box) return;
  if (menu_bar) gtk_widget_destroy(menu_bar);
  StandardActions standard{[this] { return view; }, [this] { self.request_exit(0); }, config.product_name,
                           config.version};
  menu_bar = build_menu_bar(
      GTK_WINDOW(window), menu, [this](const std::string& id) { if (on_menu_item) on_menu_item(id); },
      std::move(standard));
  gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_bar);
}

}  // namespace oskel::host
