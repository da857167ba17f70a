#pragma once
// A host for tests and the headless harness: a thread stands in for the main
// loop, dialogs answer from a queue, and every call is recorded.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "host/host.hpp"
#include "lib/json.hpp"

namespace oskel::host {

class FakeHost final : public Host {
 public:
  struct Event {
    std::string window;  // empty when sent to every window
    std::string name;
    std::string payload;
  };

  FakeHost();
  ~FakeHost() override;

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

  // ---- test controls ----
  /// Queues the answer of the next dialog: a JSON string, list of strings, or null.
  void queue_dialog_answer(json answer);
  /// Called for every emitted event (from the emitting thread).
  void on_event(std::function<void(const Event&)> sink);
  std::vector<Event> events() const;
  /// Every host call, as "name arg" lines, in order.
  std::vector<std::string> calls() const;
  /// Titles etc. of the dialogs shown.
  std::vector<json> dialogs() const;
  /// Where move_to_trash puts files.
  void set_trash_dir(std::filesystem::path dir);
  void set_window(bool exists, bool visible);
  std::vector<MenuItem> menu() const;
  void activate_menu_item(const std::string& id);
  /// Delivers a drag-and-drop event to the listener on the fake main thread
  /// and waits for it; the fake sends no page event.
  void deliver_drag_drop(DragDropEvent event);
  /// Makes open_url fail with this text (nullopt: succeed again).
  void set_open_url_error(std::optional<std::string> error);
  /// Blocks until everything posted so far has run on the fake main thread.
  void drain();
  std::optional<int> exit_code() const;

 private:
  void record(std::string call);
  json next_answer();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread main_;

  std::deque<json> answers_;
  std::vector<Event> events_;
  std::vector<std::string> calls_;
  std::vector<json> dialogs_;
  std::function<void(const Event&)> sink_;
  std::filesystem::path trash_dir_;
  bool window_exists_ = true;
  bool window_visible_ = true;
  std::vector<MenuItem> menu_;
  std::function<void(const std::string&)> on_menu_;
  std::function<void(const DragDropEvent&)> on_drop_;
  std::optional<std::string> open_url_error_;
  std::optional<int> exit_code_;
};

}  // namespace oskel::host
