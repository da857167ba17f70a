/*
 * Carries the application from configuration to shutdown. The configuration is built first, on a
 * thread of its own, because App is constructed from it; setup_app then installs the menu, the
 * project roots, the supervisor and the other services. Second launches and reopen events bring
 * the main window back, and the exit event blocks until the engine has stopped or a time limit
 * passes.
 */
#include "app/startup.hpp"

#include <future>

#include "dropped/dropped_paths.hpp"
#include "menu/app_menu.hpp"

#include "latex/warmup.hpp"
#include "project/roots.hpp"
#include "supervisor/supervisor.hpp"

namespace oskel {

namespace {
constexpr const char* kMain = "main";
constexpr auto kExitWait = std::chrono::seconds(8);
}  // namespace

host::Status Shell::setup_app() {
  // A menu that cannot be installed aborts start-up.
  if (auto err = menu::install_app_menu(app_)) return err;
  app_.manage(ProjectRoots::load());
  dropped::install_dropped_paths(app_);
  supervisor::install_supervisor(app_);
  latex::start_tectonic_warmup(app_);
  return std::nullopt;
}

void Shell::on_second_instance(const std::vector<std::string>&, const std::string&) {
  host::Host& h = app_.host();
  // Without a dock icon, a second launch is how a Linux user gets the window
  // back, so a launch with nothing visible reopens like an activation would.
  if (!h.window_exists(kMain) || !h.any_window_visible()) {
    reopen();
    // Checked again because reopen does nothing when some other window is visible, which leaves a
    // missing main window missing.
    if (h.window_exists(kMain)) h.unminimize_window(kMain);
    return;
  }
  h.unminimize_window(kMain);
  h.show_window(kMain);
  h.focus_window(kMain);
}

void Shell::reopen() {
  host::Host& h = app_.host();
  if (h.any_window_visible()) return;
  if (h.window_exists(kMain)) {
    h.show_window(kMain);
    h.focus_window(kMain);
    return;
  }
  if (!app_.config().windows.empty()) h.create_main_window();
}

bool Shell::handle_run_event(const RunEvent& event) {
  switch (event.kind) {
    case RunEvent::Kind::ExitRequested:
      // True only for a request that carries no exit code; one with a code gets false.
      return !event.exit_code.has_value();
    case RunEvent::Kind::Exit:
      exit_shutdown_wait();
      return false;
    case RunEvent::Kind::Reopen:
      reopen();
      return false;
  }
  return false;
}

void Shell::exit_shutdown_wait() {
  auto stopper = app_.state<EngineStopper>();
  if (!stopper) return;
  // Shared with the completion handler because the wait below can give up after 8 seconds while
  // the shutdown is still running; a late set_value then still finds a live promise. The handler
  // ignores the exception, so a failed shutdown ends the wait as well. This thread blocks
  // meanwhile, so the executor must be running on another one.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  asio::co_spawn(
      app_.executor(), [stopper]() -> asio::awaitable<void> { co_await stopper->shutdown_for_exit(); },
      [done](std::exception_ptr) { done->set_value(); });
  future.wait_for(kExitWait);
}

}  // namespace oskel

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace oskel {

AppConfig build_config_on_thread() {
  struct Job {
    AppConfig config;
    bool ok = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        // An exception leaving a thread's start function would terminate the process, so it is
        // swallowed here and `ok` stays false for the check after the join.
        try {
          j->config = generated_context(embedded_assets());
          j->ok = true;
        } catch (...) {
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number instead of setting errno, so rc itself goes to
  // strerror.
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  // The thread writes into `job` on this stack frame, so it must finish before the result is read
  // or the function returns.
  pthread_join(thread, nullptr);
  if (!job.ok) {
    std::fprintf(stderr, "failed to create the application configuration\n");
    std::exit(101);
  }
  // A member of a local is not moved implicitly on return; without std::move the configuration
  // would be copied.
  return std::move(job.config);
}

}  // namespace oskel
