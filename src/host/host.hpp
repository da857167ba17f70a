#pragma once
// The platform layer the rest of the program talks to. The GTK/WebKitGTK
// implementation lives in host/gtk, a recording fake for tests in host/fake.
//
// Threading: `post_main`, `emit`, `emit_to`, the dialogs and `reveal_path`
// (which hop to the main thread themselves), `open_url` and `move_to_trash`
// may be called from any thread. Window and menu calls run on the main thread (use
// `post_main` from workers). Dialog callbacks are called on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::host {

/// Empty when the operation succeeded, else the platform's error text.
using Status = std::optional<std::string>;

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialog {
  std::string title;
  std::vector<DialogFilter> filters;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> start_dir;
};

struct SaveDialog {
  std::string title;
  std::string default_name;
  std::vector<DialogFilter> filters;
};

enum class MessageKind { Info, Warning, Error };

/// Chosen paths; nullopt when the dialog was cancelled.
using PathsCallback = std::function<void(std::optional<std::vector<std::string>>)>;
using PathCallback = std::function<void(std::optional<std::string>)>;

/// One item of the application menu as the host renders it.
struct MenuItem {
  enum class Kind { Action, Separator, Submenu, Standard };
  Kind kind = Kind::Action;
  std::string id;           // action id ("cmd:..." or a link id) or standard role
  std::string label;
  std::string accelerator;  // "CmdOrCtrl+Shift+N"; empty for none
  std::vector<MenuItem> children;
};

/// A drag-and-drop event over the page area of a window.
struct DragDropEvent {
  enum class Kind { Enter, Over, Drop, Leave };
  Kind kind = Kind::Drop;
  std::string window;              // label of the window
  std::vector<std::string> paths;  // for Drop: the dropped paths, in the platform's order
  double x = 0;                    // position in physical pixels, relative to the page area
  double y = 0;
};

/// The page event of a file drop: {type: "drop", paths, position: {x, y}}.
inline constexpr const char* kDragDropEvent = "oskel://drag-drop";

class Host {
 public:
  virtual ~Host() = default;

  /// Runs `fn` on the main thread, soon. Any thread.
  virtual void post_main(std::function<void()> fn) = 0;
  /// Sends an event with a JSON payload to the pages of every window. Any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  /// Sends an event to the page of one window (by label). Any thread.
  virtual void emit_to(std::string_view window, std::string_view event, std::string payload_json) = 0;

  // Windows, by label.
  virtual bool window_exists(std::string_view label) = 0;
  virtual bool any_window_visible() = 0;
  virtual Status unminimize_window(std::string_view label) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  /// Creates window `main` again from the configuration.
  virtual Status create_main_window() = 0;

  // Native dialogs.
  virtual void open_dialog(OpenDialog options, PathsCallback done) = 0;
  virtual void save_dialog(SaveDialog options, PathCallback done) = 0;
  virtual void message_dialog(std::string title, std::string message, MessageKind kind) = 0;

  // Opener, file manager and trash.
  virtual Status open_url(std::string_view url) = 0;
  /// Shows `path` selected in the file manager; never blocks. `done` gets
  /// the outcome on the main thread.
  virtual void reveal_path(std::string path, std::function<void(Status)> done) = 0;
  virtual Status move_to_trash(std::string_view path) = 0;

  /// Replaces the application menu; `on_item` gets the id of an activated action.
  virtual Status set_menu(const std::vector<MenuItem>& menu, std::function<void(const std::string&)> on_item) = 0;

  /// Sets the listener of drag-and-drop events on every window. The host
  /// itself sends the page `kDragDropEvent` for a drop, after the listener ran.
  virtual void set_drop_listener(std::function<void(const DragDropEvent&)> listener) = 0;

  /// Ends the event loop; the exit run event follows.
  virtual void request_exit(int code) = 0;
};

}  // namespace oskel::host
