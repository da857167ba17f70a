#pragma once
// An application wired to the fake host for in-process tests: fresh HOME and
// XDG folders, the real runtime and the real command table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "host/fake/fake_host.hpp"
#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "app/startup.hpp"
#include "support/files.hpp"

namespace oskel::testing {

/// A fresh temporary folder, removed with its contents at destruction.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("oskel-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

/// Points HOME and the XDG folders at a temporary folder for its lifetime.
class TestEnv {
 public:
  TestEnv() {
    auto base = dir_.path();
    for (auto sub : {"home", "data", "state", "runtime", "config"}) std::filesystem::create_directories(base / sub);
    vars_.set("HOME", (base / "home").native());
    vars_.set("XDG_DATA_HOME", (base / "data").native());
    vars_.set("XDG_STATE_HOME", (base / "state").native());
    vars_.set("XDG_RUNTIME_DIR", (base / "runtime").native());
    vars_.set("XDG_CONFIG_HOME", (base / "config").native());
  }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return dir_.path() / "home"; }

 private:
  TempDir dir_;  // outlives vars_: the old values come back before the folder goes
  ScopedEnv vars_;
};

/// The application with the fake host. `setup()` runs the start-up hook.
class TestApp {
 public:
  TestApp() : config_(generated_context(embedded_assets())), app_(host_, config_, runtime_), shell_(app_) {
    table_ = build_command_table();
  }
  ~TestApp() {
    shell_.exit_shutdown_wait();
    runtime_.stop();
  }

  /// Runs the start-up hook on the fake main thread; returns its error.
  host::Status setup() {
    std::promise<host::Status> p;
    host_.post_main([&] { p.set_value(shell_.setup_app()); });
    return p.get_future().get();
  }

  /// Invokes a command as the page would and waits for its reply.
  Reply call(const std::string& name, const json& args = json::object(),
             std::chrono::seconds limit = std::chrono::seconds(120)) {
    return call_text(name, dump_json(args), limit);
  }

  /// As `call`, with the payload's JSON text given as is.
  Reply call_text(const std::string& name, std::string payload,
                  std::chrono::seconds limit = std::chrono::seconds(120)) {
    auto p = std::make_shared<std::promise<Reply>>();
    auto f = p->get_future();
    host_.post_main([this, p, name, payload = std::move(payload)]() mutable {
      IncomingCall call{name, std::move(payload), "main", [p](Reply r) { p->set_value(std::move(r)); }};
      if (!invoke_dispatcher(app_, table_, std::move(call))) p->set_value(Reply::error(command_not_found(name)));
    });
    if (f.wait_for(limit) != std::future_status::ready) return Reply::error("test: no reply within the limit");
    return f.get();
  }

  /// The reply's JSON value; fails the test on an error reply.
  json value(const std::string& name, const json& args = json::object()) {
    Reply r = call(name, args);
    EXPECT_NE(r.kind, Reply::Kind::Error) << name << ": " << r.body;
    if (r.kind != Reply::Kind::Json) return nullptr;
    return json::parse(r.body);
  }

  host::FakeHost& host() { return host_; }
  App& app() { return app_; }
  Shell& shell() { return shell_; }
  CommandTable& table() { return table_; }
  Runtime& runtime() { return runtime_; }

 private:
  host::FakeHost host_;
  Runtime runtime_;
  AppConfig config_;
  App app_;
  Shell shell_;
  CommandTable table_;
};

/// The stand-in's request log, the entries for `path`, one parsed object per line.
inline std::vector<json> engine_requests(const std::filesystem::path& log, std::string_view path) {
  std::vector<json> out;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    json entry = json::parse(line, nullptr, false);
    if (entry.is_object() && entry.value("path", "") == path) out.push_back(entry);
  }
  return out;
}

}  // namespace oskel::testing
