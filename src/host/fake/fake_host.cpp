/*
 * Runs posted closures one at a time, in posting order, on a single worker thread, and answers
 * host calls from in-memory state that tests set and read back. One mutex guards the task queue,
 * the recordings and the settings; callbacks run with it released, so they may call back into the
 * host. A file dialog logs itself, takes the next queued answer and posts its callback, so the
 * result arrives asynchronously and the answer has to be queued before the dialog is opened.
 */
#include "host/fake/fake_host.hpp"

#include <future>

namespace oskel::host {

namespace fs = std::filesystem;

FakeHost::FakeHost() {
  main_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (true) {
      // The predicate also catches a task posted before this thread began waiting. After stopping_
      // is set the loop keeps running queued tasks and returns only once the queue is empty, so
      // destruction finishes pending work.
      cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto fn = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is dropped around the call because a task may use post_main or any other method
      // that takes mutex_, which is not recursive.
      lock.unlock();
      fn();
      lock.lock();
    }
  });
}

FakeHost::~FakeHost() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Waits for the remaining tasks. The host must not be destroyed from one of its own tasks, since
  // a thread cannot join itself.
  main_.join();
}

void FakeHost::post_main(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

// Queues a marker behind the waiting tasks and blocks until it runs. Work that those tasks post in
// turn may land behind the marker and still be pending on return. Calling this from a posted task
// would deadlock, because the marker could not be reached.
void FakeHost::drain() {
  std::promise<void> p;
  auto f = p.get_future();
  post_main([&p] { p.set_value(); });
  f.wait();
}

void FakeHost::emit(std::string_view event, std::string payload_json) { emit_to("", event, std::move(payload_json)); }

void FakeHost::emit_to(std::string_view window, std::string_view event, std::string payload_json) {
  Event e{std::string(window), std::string(event), std::move(payload_json)};
  std::function<void(const Event&)> sink;
  {
    std::lock_guard lock(mutex_);
    // Stored before the sink is called, so a sink that reads events() already finds this event.
    events_.push_back(e);
    sink = sink_;
  }
  if (sink) sink(e);
}

void FakeHost::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

bool FakeHost::window_exists(std::string_view) {
  std::lock_guard lock(mutex_);
  return window_exists_;
}

bool FakeHost::any_window_visible() {
  std::lock_guard lock(mutex_);
  return window_exists_ && window_visible_;
}

Status FakeHost::unminimize_window(std::string_view label) {
  record("unminimize " + std::string(label));
  return std::nullopt;
}

Status FakeHost::show_window(std::string_view label) {
  // record locks mutex_ itself, so it has to finish before the lock below is taken.
  record("show " + std::string(label));
  std::lock_guard lock(mutex_);
  // Showing a missing window leaves it invisible. This keeps the rule, also held by set_window,
  // that a visible window exists.
  window_visible_ = window_exists_;
  return std::nullopt;
}

Status FakeHost::focus_window(std::string_view label) {
  record("focus " + std::string(label));
  return std::nullopt;
}

Status FakeHost::create_main_window() {
  record("create main");
  std::lock_guard lock(mutex_);
  window_exists_ = window_visible_ = true;
  return std::nullopt;
}

json FakeHost::next_answer() {
  std::lock_guard lock(mutex_);
  // An empty queue acts like a queued null, which both file dialogs report as a cancelled choice.
  if (answers_.empty()) return nullptr;
  json a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

void FakeHost::open_dialog(OpenDialog options, PathsCallback done) {
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back({{"type", "open"},
                        {"title", options.title},
                        {"multiple", options.multiple},
                        {"directory", options.directory}});
  }
  record("open_dialog " + options.title);
  json a = next_answer();
  std::optional<std::vector<std::string>> paths;
  // A string "/a" becomes the list {"/a"}. An array keeps its strings and drops other values, so
  // ["/a", 1] also gives {"/a"}. An empty array yields an empty list, which differs from the
  // nullopt that null yields.
  if (a.is_string()) paths = std::vector<std::string>{a.get<std::string>()};
  if (a.is_array()) {
    paths.emplace();
    for (const auto& p : a)
      if (p.is_string()) paths->push_back(p.get<std::string>());
  }
  post_main([done = std::move(done), paths = std::move(paths)] { done(paths); });
}

void FakeHost::save_dialog(SaveDialog options, PathCallback done) {
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back({{"type", "save"}, {"title", options.title}, {"defaultName", options.default_name}});
  }
  record("save_dialog " + options.title);
  json a = next_answer();
  std::optional<std::string> path;
  // Only a string counts as a choice here; an array or null reaches the callback as nullopt.
  if (a.is_string()) path = a.get<std::string>();
  post_main([done = std::move(done), path = std::move(path)] { done(path); });
}

void FakeHost::message_dialog(std::string title, std::string message, MessageKind) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back({{"type", "message"}, {"title", title}, {"message", message}});
}

Status FakeHost::open_url(std::string_view url) {
  record("open_url " + std::string(url));
  std::lock_guard lock(mutex_);
  return open_url_error_;
}

void FakeHost::set_open_url_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_url_error_ = std::move(error);
}

void FakeHost::reveal_path(std::string path, std::function<void(Status)> done) {
  record("reveal " + path);
  // Reports success without looking at the path, and does so from the worker thread rather than
  // inside this call.
  post_main([done = std::move(done)] { done(std::nullopt); });
}

Status FakeHost::move_to_trash(std::string_view path) {
  record("trash " + std::string(path));
  fs::path dir;
  {
    std::lock_guard lock(mutex_);
    dir = trash_dir_;
  }
  std::error_code ec;
  if (dir.empty()) dir = fs::temp_directory_path() / "oskel-fake-trash";
  // The error code is not checked here because later calls overwrite it; a directory that could
  // not be made shows up as a failed rename.
  fs::create_directories(dir, ec);
  fs::path src(path);
  fs::path dst = dir / src.filename();
  // Finds a free name by counting up: if "a.txt" is taken it tries "a.txt.1", then "a.txt.2", so
  // earlier trashed files are kept.
  for (int i = 1; fs::exists(dst, ec); ++i) dst = dir / (src.filename().string() + "." + std::to_string(i));
  // A rename does not copy between file systems, so the trash directory must be on the same one as
  // the source.
  fs::rename(src, dst, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

Status FakeHost::set_menu(const std::vector<MenuItem>& menu, std::function<void(const std::string&)> on_item) {
  std::lock_guard lock(mutex_);
  menu_ = menu;
  on_menu_ = std::move(on_item);
  return std::nullopt;
}

void FakeHost::set_drop_listener(std::function<void(const DragDropEvent&)> listener) {
  std::lock_guard lock(mutex_);
  on_drop_ = std::move(listener);
}

// Returns at once when no listener is set. Otherwise it waits through drain, so it must not be
// called from a posted task.
void FakeHost::deliver_drag_drop(DragDropEvent event) {
  std::function<void(const DragDropEvent&)> fn;
  {
    std::lock_guard lock(mutex_);
    fn = on_drop_;
  }
  if (!fn) return;
  post_main([fn, event = std::move(event)] { fn(event); });
  drain();
}

void FakeHost::request_exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

void FakeHost::queue_dialog_answer(json answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

void FakeHost::on_event(std::function<void(const Event&)> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

std::vector<FakeHost::Event> FakeHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> FakeHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<json> FakeHost::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

void FakeHost::set_trash_dir(fs::path dir) {
  std::lock_guard lock(mutex_);
  trash_dir_ = std::move(dir);
}

void FakeHost::set_window(bool exists, bool visible) {
  std::lock_guard lock(mutex_);
  window_exists_ = exists;
  window_visible_ = exists && visible;
}

std::vector<MenuItem> FakeHost::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

// Unlike deliver_drag_drop this does not wait; call drain() before checking the effect. The id is
// passed on without being looked up in menu_.
void FakeHost::activate_menu_item(const std::string& id) {
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard lock(mutex_);
    fn = on_menu_;
  }
  if (fn) post_main([fn, id] { fn(id); });
}

std::optional<int> FakeHost::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace oskel::host
