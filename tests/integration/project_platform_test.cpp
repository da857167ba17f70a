// project_trash and project_reveal_path against the desktop's own services:
// GIO's freedesktop trash under a temporary XDG_DATA_HOME, and a stand-in
// file manager owning org.freedesktop.FileManager1 on a private session bus
// (the test re-runs itself under dbus-run-session when no bus is set).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "host/gtk/desktop_services.hpp"
#include "app/command_table.hpp"
#include "lib/process.hpp"
#include "project/roots.hpp"
#include "support/test_app.hpp"

namespace oskel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// The desktop calls the application itself makes; everything else is the fake's.
class DesktopHost final : public host::Host {
 public:
  // Keeps a reference and not a copy, so the fake has to outlive this host; DesktopApp ensures
  // that by declaring fake_ before desktop_.
  explicit DesktopHost(host::FakeHost& fake) : fake_(fake) {}
  void post_main(std::function<void()> fn) override { fake_.post_main(std::move(fn)); }
  void emit(std::string_view e, std::string p) override { fake_.emit(e, std::move(p)); }
  void emit_to(std::string_view w, std::string_view e, std::string p) override { fake_.emit_to(w, e, std::move(p)); }
  bool window_exists(std::string_view l) override { return fake_.window_exists(l); }
  bool any_window_visible() override { return fake_.any_window_visible(); }
  host::Status unminimize_window(std::string_view l) override { return fake_.unminimize_window(l); }
  host::Status show_window(std::string_view l) override { return fake_.show_window(l); }
  host::Status focus_window(std::string_view l) override { return fake_.focus_window(l); }
  host::Status create_main_window() override { return fake_.create_main_window(); }
  void open_dialog(host::OpenDialog o, host::PathsCallback d) override { fake_.open_dialog(std::move(o), std::move(d)); }
  void save_dialog(host::SaveDialog o, host::PathCallback d) override { fake_.save_dialog(std::move(o), std::move(d)); }
  void message_dialog(std::string t, std::string m, host::MessageKind k) override { fake_.message_dialog(t, m, k); }
  host::Status open_url(std::string_view u) override { return fake_.open_url(u); }
  host::Status set_menu(const std::vector<host::MenuItem>& m, std::function<void(const std::string&)> f) override {
    return fake_.set_menu(m, std::move(f));
  }
  void set_drop_listener(std::function<void(const host::DragDropEvent&)> l) override {
    fake_.set_drop_listener(std::move(l));
  }
  void request_exit(int code) override { fake_.request_exit(code); }

  host::Status move_to_trash(std::string_view path) override { return host::gio_move_to_trash(path); }
  // The application's own asynchronous reveal, driven to its end on a main
  // context of this call's own (no GTK loop runs here).
  void reveal_path(std::string path, std::function<void(host::Status)> done) override {
    // GIO delivers the result of an asynchronous call to the context that was the thread's default
    // when the call began, so the private context has to be pushed before gio_reveal_path starts.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    std::optional<host::Status> outcome;
    // The callback writes to a local by reference. That holds because the loop below does not end
    // until outcome is set, and each blocking iteration sleeps until the context has something to
    // dispatch.
    host::gio_reveal_path(std::move(path), [&outcome](host::Status s) { outcome = std::move(s); });
    while (!outcome) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    // Called after the private context is popped and released, so whatever done starts does not
    // attach to a context that nobody iterates any more.
    done(std::move(*outcome));
  }

 private:
  host::FakeHost& fake_;
};

// Owns org.freedesktop.FileManager1 and records the URIs it is asked to show.
class FakeFileManager {
 public:
  // Returns once run() has tried to take the bus name, whether or not it succeeded, so owned()
  // gives a final answer straight after construction.
  FakeFileManager() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return ready_; });
  }
  ~FakeFileManager() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  // Hands out a copy made under the lock, because the method handler appends to the list on the
  // manager's own thread.
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // GDBus checks incoming calls against this description before the handler sees them. The
  // argument types, an array of strings and then a string, have to agree with the "(as&s)" format
  // the handler unpacks.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
      "<arg type='s' name='startup_id' direction='in'/></method>"
      "</interface></node>";

  void run() {
    GMainContext* ctx = g_main_context_new();
    // Calls to a registered object are dispatched on the context that was the thread's default at
    // registration, so this push has to come before g_dbus_connection_register_object.
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    GError* error = nullptr;
    // A connection of its own instead of the process-wide shared one. The message-bus flag makes
    // GIO send the initial Hello, which a bus requires before it accepts other calls such as
    // RequestName.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // The handler captures nothing, so it converts to the plain function pointer GDBus wants; the
    // object arrives through the user-data argument given at registration.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          GVariantIter* iter = nullptr;
          const char* startup = nullptr;
          // "&s" borrows its text from params, whereas the iterator is allocated and has to be
          // freed below. The URIs are borrowed too, and push_back copies them into the list.
          g_variant_get(params, "(as&s)", &iter, &startup);
          const char* uri = nullptr;
          auto* fm = static_cast<FakeFileManager*>(self);
          while (g_variant_iter_next(iter, "&s", &uri)) {
            std::lock_guard lock(fm->mutex_);
            fm->shown_.push_back(uri);
          }
          g_variant_iter_free(iter);
          // The reply goes out after the URIs are recorded, so a caller that has its answer will
          // find them in shown().
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    guint owner = 0;
    // Without a connection this is skipped, but ready_ is still set further down; otherwise the
    // constructor would wait for ever.
    if (bus) {
      // The object is registered before the name is requested, so nobody can reach the name while
      // the path behind it is still unanswered.
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
      if (reply) {
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        // With DO_NOT_QUEUE, a name that already has another owner gives reply code 3 instead of a
        // place in the queue. Then owner stays 0, owned() is false and the test stops at its first
        // assertion.
        owner = code == 1;  // PRIMARY_OWNER
        g_variant_unref(reply);
      }
    }
    g_clear_error(&error);
    {
      // Both flags change under one lock, so a waiter that sees ready_ also sees the final owned_.
      std::lock_guard lock(mutex_);
      owned_ = owner != 0;
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(info);
    if (bus) g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool owned_ = false;
  std::vector<std::string> shown_;
};

// An application on the desktop host; the fake host still answers the rest.
class DesktopApp {
 public:
  DesktopApp() : desktop_(fake_), config_(generated_context(embedded_assets())), app_(desktop_, config_, runtime_) {
    table_ = build_command_table();
    roots_ = ProjectRoots::load();
    app_.manage(roots_);
  }
  ~DesktopApp() { runtime_.stop(); }
  // Runs one command as if the "main" window had called it, and blocks without a time limit until
  // the dispatcher replies.
  Reply call(const std::string& name, const json& args) {
    // A promise can be moved but not copied, while std::function needs copyable closures, so both
    // lambdas share it through a pointer.
    auto p = std::make_shared<std::promise<Reply>>();
    auto f = p->get_future();
    fake_.post_main([this, p, name, payload = dump_json(args)] {
      IncomingCall c{name, payload, "main", [p](Reply r) { p->set_value(std::move(r)); }};
      invoke_dispatcher(app_, table_, std::move(c));
    });
    return f.get();
  }
  ProjectRoots& roots() { return *roots_; }
  host::FakeHost& fake() { return fake_; }

 private:
  // The order of these members matters: desktop_ refers to fake_, and app_ is built from desktop_,
  // config_ and runtime_, so app_ has to be constructed after them and destroyed before them.
  host::FakeHost fake_;
  DesktopHost desktop_;
  Runtime runtime_;
  AppConfig config_;
  App app_;
  CommandTable table_;
  std::shared_ptr<ProjectRoots> roots_;
};

// Runs this very test again under a private session bus.
bool rerun_under_session_bus(const char* test_name) {
  process::Spec spec;
  spec.program = "dbus-run-session";
  // The "--" ends dbus-run-session's own options, so the filter reaches the test program. The
  // /proc link resolves to the running binary wherever it was started from.
  spec.args = {"--", fs::read_symlink("/proc/self/exe").native(),
               std::string("--gtest_filter=ProjectPlatform.") + test_name};
  process::Options options;
  options.timeout = std::chrono::seconds(60);
  Runtime rt;
  auto f = asio::co_spawn(rt.executor(), process::run(spec, options), asio::use_future);
  process::RunResult result = f.get();
  // A string result means the command could not be run to an end. A test that ran and failed
  // arrives as Output instead, and its text is passed on below.
  if (auto* err = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "dbus-run-session: " << *err;
    return false;
  }
  const auto& out = std::get<process::Output>(result);
  EXPECT_TRUE(out.success()) << out.out << out.err;
  return true;
}

TEST(ProjectPlatform, TrashAndRevealThroughTheDesktopServices) {
  // dbus-run-session sets this variable for the program it starts, so the second run skips this
  // branch and the re-run cannot repeat itself.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
    rerun_under_session_bus("TrashAndRevealThroughTheDesktopServices");
    return;
  }
  testing::TestEnv env;
  FakeFileManager file_manager;
  ASSERT_TRUE(file_manager.owned());
  DesktopApp app;
  // The root is made canonical first, so the URIs built from it at the end match even if the
  // temporary folder is reached through a link.
  fs::path root = *canonical_path(env.root()) / "Paper";
  fs::create_directories(root / "figs");
  std::ofstream(root / "figs" / "plot one.pdf") << "%PDF";
  std::ofstream(root / "main.tex") << "main";
  fs::create_symlink("main.tex", root / "alias.tex");
  app.roots().authorize(root);

  Reply r = app.call("project_trash", {{"root", root.native()}, {"relPath", "figs/plot one.pdf"}});
  ASSERT_FALSE(r.is_error()) << r.body;
  fs::path trash = env.root() / "data" / "Trash";
  // The trashed file keeps its name with the space; only the Path entry in the info file is
  // percent-encoded, as "plot%20one.pdf".
  EXPECT_EQ(read_file(trash / "files" / "plot one.pdf"), "%PDF");
  std::string info = read_file(trash / "info" / "plot one.pdf.trashinfo");
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=")) << info;
  EXPECT_NE(info.find("plot%20one.pdf"), std::string::npos) << info;
  EXPECT_FALSE(fs::exists(root / "figs" / "plot one.pdf"));

  // The link goes to the trash; its target stays.
  ASSERT_FALSE(app.call("project_trash", {{"root", root.native()}, {"relPath", "alias.tex"}}).is_error());
  EXPECT_TRUE(fs::is_symlink(trash / "files" / "alias.tex"));
  EXPECT_EQ(read_file(root / "main.tex"), "main");

  ASSERT_FALSE(app.call("project_reveal_path", {{"root", root.native()}, {"relPath", "main.tex"}}).is_error());
  ASSERT_FALSE(app.call("project_reveal", {{"path", (root / "figs").native()}}).is_error());
  // A path outside the authorized root gets a reply without an error, yet nothing is shown: the
  // exact comparison below has room for two URIs, not three.
  ASSERT_FALSE(app.call("project_reveal", {{"path", "/etc/passwd"}}).is_error());
  std::string main_uri = "file://" + (root / "main.tex").native();
  std::string figs_uri = "file://" + (root / "figs").native();
  EXPECT_EQ(file_manager.shown(), (std::vector<std::string>{main_uri, figs_uri}));
}

}  // namespace
}  // namespace oskel
