#pragma once
// The GTK 3 + WebKitGTK 4.1 host: windows, the page under the application's
// own scheme, the command bridge, events, dialogs, opener, trash and menu.
#include <functional>
#include <memory>
#include <string>

#include "config/app_config.hpp"
#include "host/host.hpp"
#include "core/dispatcher.hpp"
#include "core/lifecycle.hpp"

namespace oskel::host {

struct GtkHostHooks {
  std::function<Status()> setup;
  std::function<bool(const RunEvent&)> run_event;  // true = prevent the exit
  std::function<bool(IncomingCall)> command;       // false = not a command
};

class GtkHost final : public Host {
 public:
  /// Initialises GTK; call once on the main thread before creating the host.
  static void init_toolkit(int& argc, char**& argv);

  explicit GtkHost(const AppConfig& config);
  ~GtkHost() override;

  /// Creates window `main`, runs `setup` once the loop has started, then runs
  /// the loop until an exit goes through. Returns the exit code.
  int run(GtkHostHooks hooks);

  void post_main(std::function<void()> fn) override;
  void emit(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view window, std::string_view event, std::string payload_json) override;
  bool window_exists(std::string_view label) override;
  bool any_window_visible() override;
  Status unminimize_window(std::string_view label) override;
  Status show_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status create_main_window() override;
  void open_dialog(OpenDialog options, PathsCallback done) override;
  void save_dialog(SaveDialog options, PathCallback done) override;
  void message_dialog(std::string title, std::string message, MessageKind kind) override;
  Status open_url(std::string_view url) override;
  void reveal_path(std::string path, std::function<void(Status)> done) override;
  Status move_to_trash(std::string_view path) override;
  Status set_menu(const std::vector<MenuItem>& menu, std::function<void(const std::string&)> on_item) override;
  void set_drop_listener(std::function<void(const DragDropEvent&)> listener) override;
  void request_exit(int code) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace oskel::host
