#pragma once
// The `project:changed` event: files of a manuscript changed through a command.
#include <string>
#include <string_view>
#include <vector>

namespace oskel {

class App;

inline constexpr const char* kProjectChanged = "project:changed";

/// Sends {paths, reason, root} to every page. `root` is the text the command
/// received, never a canonical form. Call only after the change succeeded.
void emit_project_changed(App& app, std::string_view root, std::string_view reason,
                          const std::vector<std::string>& paths);

}  // namespace oskel
