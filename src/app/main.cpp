// The application's entry: single instance, logging, configuration, then the
// GTK host's event loop.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host/gtk/gtk_host.hpp"
#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "lib/log.hpp"
#include "lib/paths.hpp"
#include "lib/process.hpp"
#include "lib/single_instance.hpp"
#include "lib/terminate_signals.hpp"
#include "app/startup.hpp"
#include "app/test_commands.hpp"

using namespace oskel;

int main(int argc, char** argv) {
  // Before any thread is made, so that every thread, and the page's processes, inherit it.
  terminate_signals::block();
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();

  // 1. Single instance: a second launch hands over and ends here; one that
  // can neither hand over nor be the instance ends too, never runs beside it.
  auto acquired = SingleInstance::acquire(app_runtime_dir(), args, cwd);
  if (acquired.outcome == SingleInstance::Acquired::Outcome::HandedOver) return 0;
  if (acquired.outcome == SingleInstance::Acquired::Outcome::Failed) {
    std::fprintf(stderr, "oskel: %s\n", acquired.message.c_str());
    return 101;
  }
  std::unique_ptr<SingleInstance> instance = std::move(acquired.instance);
  // While the process is small: the guard that ends our children with us.
  process::start_child_guard();

  // 2. Logging.
  logging::init(app_log_dir(), "Oskel.log");

  // The configuration on its own thread with an 8 MiB stack.
  AppConfig config = build_config_on_thread();

  host::GtkHost::init_toolkit(argc, argv);
  host::GtkHost host(config);
  Runtime runtime;
  App app(host, config, runtime);
  Shell shell(app);
  CommandTable table = build_command_table();
  if (const char* control = std::getenv("OSKEL_TEST_CONTROL"); control && *control) add_test_commands(table);

  instance->listen([&](std::vector<std::string> a, std::string dir) {
    host.post_main([&shell, a = std::move(a), dir = std::move(dir)] { shell.on_second_instance(a, dir); });
  });

  int code = host.run({
      [&] { return shell.setup_app(); },
      [&](const RunEvent& e) { return shell.handle_run_event(e); },
      [&](IncomingCall call) { return invoke_dispatcher(app, table, std::move(call)); },
  });
  instance.reset();
  runtime.stop();
  return code;
}
