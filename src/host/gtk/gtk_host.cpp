// The GTK host: construction, the event loop, events to the page, the
// opener, trash and exit. The page's scheme, the command bridge, the plugin
// routes, navigation, windows and dialogs live in their own units.
#include <glib-unix.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/gtk/desktop_services.hpp"
#include "host/gtk/gtk_host_impl.hpp"
#include "lib/log.hpp"
#include "lib/terminate_signals.hpp"

namespace oskel::host {

namespace {
std::string js_string_literal(std::string_view s) {
  // JSON string syntax is valid JavaScript.
  return dump_json(json(std::string(s)));
}

// Whether the kernel offers a GPU render node, through which WebKit paints in hardware.
bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}
}  // namespace

void GtkHost::init_toolkit(int& argc, char**& argv) {
  // No accessibility bus on these machines: skip looking for one.
  if (!std::getenv("NO_AT_BRIDGE")) setenv("NO_AT_BRIDGE", "1", 0);
  // Without a GPU, WebKit's GPU painting threads rasterise in software and each keeps a texture
  // cache of its own in the web process (it inherits this environment) for as long as the window
  // lives: tens of megabytes apiece once a long PDF has been scrolled through. There, no such
  // threads. With a GPU their textures live on the card: left as WebKit sets them. A value set by
  // the user wins.
  if (!has_render_node()) setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "0", 0);
  gtk_init(&argc, &argv);
  init_main_queue();
}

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

  // A logout, `kill` or Ctrl+C in a terminal: handled in the main loop, like Quit. main keeps
  // them blocked (so the page's processes, which inherit the mask, outlive a signal to the
  // whole group) and the descriptor reads them. Both ways are needed: a thread that unblocks
  // everything (JavaScriptCore makes one) takes them through the handlers instead.
  auto on_signal = +[](gpointer data) -> gboolean {
    static_cast<Impl*>(data)->on_terminate_signal();
    return G_SOURCE_CONTINUE;
  };
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_signal, impl_.get());
  if (int fd = terminate_signals::open_fd(); fd >= 0) {
    g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, fd, G_IO_IN,
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
          for (std::size_t n = terminate_signals::take(fd).size(); n > 0; --n) static_cast<Impl*>(data)->on_terminate_signal();
          return G_SOURCE_CONTINUE;
        },
        impl_.get(), nullptr);
  } else {
    logging::get("oskel_desktop_lib::host")
        ->error("[host] terminate signals cannot be read ({}): a signal to the process group may end the page", std::strerror(errno));
  }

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

Status GtkHost::open_url(std::string_view url) {
  std::string u(url);
  GError* error = nullptr;
  terminate_signals::Unblocked for_the_opener;
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
    std::string msg = error ? error->message : "cannot open URL";
    g_clear_error(&error);
    return msg;
  }
  return std::nullopt;
}

void GtkHost::reveal_path(std::string path, std::function<void(Status)> done) {
  // Started on the main thread, so its callbacks come from the main loop.
  invoke_on_main([path = std::move(path), done = std::move(done)]() mutable {
    gio_reveal_path(std::move(path), std::move(done));
  });
}

Status GtkHost::move_to_trash(std::string_view path) { return gio_move_to_trash(path); }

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

}  // namespace oskel::host
