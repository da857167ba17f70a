#pragma once
// The host's open-file dialog as the page reaches it, "plugin:dialog|open",
// in terms of the host interface, so the window and the headless harness
// answer it alike.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "host/host.hpp"

namespace oskel {

inline constexpr const char* kOpenDialogPlugin = "plugin:dialog|open";

/// Options from the page: `title`, `multiple`, `directory`, `defaultPath` and
/// `filters` ([{name, extensions}]); anything mistyped is left at its default.
host::OpenDialog open_dialog_options(const json& args);

/// Null when nothing was chosen; the list of paths when several were allowed,
/// else the one path.
json open_dialog_reply(const std::optional<std::vector<std::string>>& paths, bool multiple);

/// Shows the dialog; `done` gets the reply once the user has answered.
void run_open_dialog_plugin(host::Host& host, const json& args, std::function<void(Reply)> done);

}  // namespace oskel
