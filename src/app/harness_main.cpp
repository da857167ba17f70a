// Headless command harness: the real dispatcher and commands behind a fake
// host, driven by one JSON object per line on stdin; replies and events go to
// stdout, one JSON object per line. Used by browser tests and benchmarks.
#include <csignal>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "host/fake/fake_host.hpp"
#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "host/open_dialog_plugin.hpp"
#include "lib/log.hpp"
#include "lib/paths.hpp"
#include "lib/process.hpp"
#include "app/startup.hpp"
#include "app/test_commands.hpp"
#include "lib/text.hpp"

using namespace oskel;

namespace {

std::mutex g_out;

void write_line(const json& msg) {
  std::string line = dump_json(msg);
  std::lock_guard lock(g_out);
  std::cout << line << '\n' << std::flush;
}

json reply_message(const json& id, const Reply& r) {
  switch (r.kind) {
    case Reply::Kind::Error:
      return {{"id", id}, {"ok", false}, {"error", utf8_lossy(r.body)}};
    case Reply::Kind::Bytes:
      return {{"id", id}, {"ok", true}, {"kind", "bytes"}, {"base64", base64_encode(r.body)}};
    case Reply::Kind::Json:
      break;
  }
  json value = json::parse(r.body, nullptr, false);
  // The page parses the text itself; keep the text so declared field order survives.
  return {{"id", id}, {"ok", true}, {"kind", "json"}, {"value", value}, {"text", r.body}};
}

/// Finds the top-level "id" of a line that cannot be taken as a request (not
/// one valid JSON object, or nested too deep), as far as the line can be
/// read, so the error reply reaches its sender. Builds nothing but the id.
struct IdFinder : json::json_sax_t {
  int depth = 0;
  bool at_id = false;
  json id;
  bool take(json v) {
    if (at_id && depth == 1) id = std::move(v);
    at_id = false;
    return true;
  }
  bool null() override { return take(nullptr); }
  bool boolean(bool v) override { return take(v); }
  bool number_integer(number_integer_t v) override { return take(v); }
  bool number_unsigned(number_unsigned_t v) override { return take(v); }
  bool number_float(number_float_t v, const string_t&) override { return take(v); }
  bool string(string_t& v) override { return take(v); }
  bool binary(binary_t&) override { return take(nullptr); }
  bool start_object(std::size_t) override {
    at_id = false;
    return ++depth > 0;
  }
  bool key(string_t& k) override {
    at_id = depth == 1 && k == "id";
    return true;
  }
  bool end_object() override {
    // The first top-level object ends: whatever follows it is not read.
    return --depth > 0;
  }
  bool start_array(std::size_t) override {
    at_id = false;
    ++depth;
    return true;
  }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

json recover_id(const std::string& line) {
  IdFinder finder;
  json::sax_parse(utf8_lossy(line), &finder, json::input_format_t::json, /*strict=*/false);
  return finder.id;
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  process::start_child_guard();
  logging::init(app_log_dir(), "Oskel.log", /*to_stdout=*/false);
  AppConfig config = build_config_on_thread();
  host::FakeHost host;
  Runtime runtime;
  App app(host, config, runtime);
  Shell shell(app);
  CommandTable table = build_command_table();
  add_test_commands(table);

  host.on_event([](const host::FakeHost::Event& e) {
    json payload = json::parse(e.payload, nullptr, false);
    json msg = {{"event", e.name}, {"payload", payload}};
    if (!e.window.empty()) msg["window"] = e.window;
    write_line(msg);
  });

  {
    std::promise<host::Status> setup;
    host.post_main([&] { setup.set_value(shell.setup_app()); });
    if (auto err = setup.get_future().get()) {
      std::cerr << "setup failed: " << *err << '\n';
      return 1;
    }
  }
  write_line({{"ready", true}});

  std::string line;
  while (std::getline(std::cin, line)) {
    // The line wraps the payload in one more level. Too deep: the id is
    // answered with the dispatcher's refusal, nothing else is built.
    if (json_nesting_exceeds(line, kMaxJsonDepth + 1)) {
      write_line(reply_message(recover_id(line), Reply::error(payload_too_deep())));
      continue;
    }
    json msg = json::parse(line, nullptr, false);
    if (!msg.is_object()) {
      // Invalid UTF-8, a lone surrogate, two objects on one line: the window
      // answers every request, and so does the harness.
      write_line(reply_message(recover_id(line), Reply::error("invalid command payload: expected a JSON object")));
      continue;
    }
    json id = msg.value("id", json());
    if (msg.contains("control")) {
      std::string control = msg["control"].is_string() ? msg["control"].get<std::string>() : "";
      if (control == "dialog") {
        host.queue_dialog_answer(msg.value("answer", json()));
      } else if (control == "emit") {
        host.emit(msg.value("event", ""), dump_json(msg.value("payload", json())));
      } else if (control == "drop") {
        // A file drop on the window: the native side records the paths, then the page hears it.
        json paths = msg.value("paths", json::array());
        json position = msg.value("position", json{{"x", 0}, {"y", 0}});
        host::DragDropEvent drop;
        for (const auto& p : paths)
          if (p.is_string()) drop.paths.push_back(p.get<std::string>());
        host.deliver_drag_drop(drop);
        host.emit(host::kDragDropEvent, dump_json(json{{"type", "drop"}, {"paths", paths}, {"position", position}}));
      } else if (control == "menu") {
        host.activate_menu_item(msg.value("item", ""));
      } else if (control == "calls") {
        write_line({{"id", id}, {"ok", true}, {"kind", "json"}, {"value", host.calls()}});
        continue;
      } else if (control == "dialogs") {
        write_line({{"id", id}, {"ok", true}, {"kind", "json"}, {"value", host.dialogs()}});
        continue;
      }
      write_line({{"id", id}, {"ok", true}, {"kind", "json"}, {"value", nullptr}});
      continue;
    }
    std::string name = msg.value("name", "");
    std::string payload = msg.contains("args") ? dump_json(msg["args"]) : "{}";
    if (name == kOpenDialogPlugin) {
      // The host's own dialog, as the window offers it to the page.
      json args = msg.value("args", json::object());
      host.post_main([&host, id, args] { run_open_dialog_plugin(host, args, [id](Reply r) { write_line(reply_message(id, r)); }); });
      continue;
    }
    host.post_main([&app, &table, id, name, payload] {
      IncomingCall call{name, payload, "main", [id](Reply r) { write_line(reply_message(id, r)); }};
      if (!invoke_dispatcher(app, table, std::move(call)))
        write_line(reply_message(id, Reply::error(command_not_found(name))));
    });
  }
  shell.handle_run_event({RunEvent::Kind::Exit, std::nullopt});
  host.drain();
  runtime.stop();
  return 0;
}
