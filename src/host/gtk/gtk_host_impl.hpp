#pragma once
// The GTK host's shared state, seen by its units: the page's scheme
// (assets), the command bridge, the plugin routes, the navigation policy,
// the windows and the dialogs. Everything here is touched on the main
// thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/gtk/gtk_host.hpp"
#include "host/gtk/main_queue.hpp"
#include "host/gtk/test_control.hpp"

namespace oskel::host {

inline constexpr const char* kMain = "main";

using Headers = std::vector<std::pair<std::string, std::string>>;

/// Answers a scheme request with a whole body; the content type goes into the
/// header map as well, since `fetch` only sees it there.
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
                    Headers extra = {});

/// What would make the page go.
enum class Leaving { Quit, CloseWindow, Reload };

/// The question and the text of the unsaved-changes dialog, for the names the page listed.
std::string unsaved_question(Leaving what, const std::vector<std::string>& names);
std::string unsaved_detail(const std::vector<std::string>& names);

/// Answers a scheme request with a command's reply.
void reply_request(WebKitURISchemeRequest* request, Reply reply);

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
  bool leaving = false;          // an unsaved-changes question is under way
  Leaving leaving_what = Leaving::Quit;
  bool signalled_in_question = false;  // a terminate signal came while this question was open
  bool quit_after_question = false;    // ... and the open question was not about quitting
  bool ending_on_signal = false;       // a second signal: saving what is unsaved, then quitting
  bool close_confirmed = false;  // the next close of the window goes through
  bool reload_confirmed = false; // the next reload of the page goes through

  Impl(GtkHost& s, const AppConfig& c) : self(s), config(c), origin(c.scheme + "://localhost") {}

  // asset_scheme.cpp: the web context and the page's own scheme.
  void init_context();
  void on_scheme_request(WebKitURISchemeRequest* request);
  void serve_asset(WebKitURISchemeRequest* request, std::string path);

  // command_bridge.cpp: commands posted by the page, and the bare test endpoints.
  bool from_own_page(WebKitURISchemeRequest* request) const;
  void serve_bridge(WebKitURISchemeRequest* request, const std::string& path);
  void serve_test(WebKitURISchemeRequest* request, const std::string& path, std::string body);

  // plugin_routes.cpp: the host's own facilities reached from the page.
  void plugin_command(const std::string& name, const std::string& body, std::function<void(Reply)> done);

  // unsaved_work.cpp: the page stores delayed text and the user is asked before it goes.
  /// Runs `proceed` once the page has nothing unsaved or the user chose; at most one question at a time.
  void confirm_leaving(Leaving what, std::function<void()> proceed);
  void quit_after_confirming();
  /// SIGTERM, SIGINT, SIGHUP: asked like Quit; a second signal while asking saves and ends.
  void on_terminate_signal();
  /// Closes the question under way and takes up a quit that a signal asked for meanwhile.
  void end_question();
  /// True when closing the window waits for the question (the close is done again afterwards).
  bool hold_close();
  /// True when this navigation is a reload of the page that waits for the question.
  bool hold_reload(WebKitNavigationAction* action);

  // windows.cpp
  void create_window();
  void install_menu_bar();
};

/// The page's scheme path prefixes.
inline constexpr const char* kIpcPrefix = "/__ipc/";
inline constexpr const char* kTestPrefix = "/__test/";

/// Connects the navigation policy of navigation_policy.cpp to `view`.
void install_navigation_policy(WebKitWebView* view, GtkHost::Impl* impl);

/// Keeps WebKit's own context menu to editing and copying (context_menu.cpp): no navigation.
void install_context_menu_filter(WebKitWebView* view);

}  // namespace oskel::host
