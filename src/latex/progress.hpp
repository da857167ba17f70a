#pragma once
// Compile progress: tectonic announces every package it fetches with a line
// "note: downloading NAME"; each one becomes a `project:compileProgress`
// event for the window that started the compile.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace oskel {
class App;
}

namespace oskel::latex {

inline constexpr const char* kCompileProgressEvent = "project:compileProgress";

class ProgressSink {
 public:
  ProgressSink(App& app, std::string window)
      : app_(&app), window_(std::move(window)), downloaded_(std::make_shared<std::atomic<uint32_t>>(0)) {}

  /// Looks at one output line (without its line end); emits at most one
  /// event. Safe to call from several readers at once: copies share the counter.
  void scan(std::string_view line) const;

  /// The file named by a download line, or "" when the line is not one.
  static std::string downloaded_file(std::string_view line);

  uint32_t downloaded() const { return downloaded_->load(); }

 private:
  App* app_;
  std::string window_;
  std::shared_ptr<std::atomic<uint32_t>> downloaded_;
};

}  // namespace oskel::latex
