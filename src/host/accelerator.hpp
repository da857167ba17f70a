#pragma once
// Accelerator texts of the application menu ("CmdOrCtrl+Alt+B", "CmdOrCtrl+,").
// One grammar for the menu table and every host that renders it.
#include <optional>
#include <string>
#include <string_view>

namespace oskel::menu {

/// A parsed accelerator: modifiers and one key, the key named as an X keysym
/// ("comma", "b", "1", "F11", "Return") so hosts can map it directly.
struct Accelerator {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;

  bool operator==(const Accelerator&) const = default;
};

/// Parses "Modifier+...+Key". Modifiers and named keys ignore case;
/// "CmdOrCtrl" is the Control key here. Nullopt when the text names no key,
/// more than one key, an unknown token or has an empty part.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace oskel::menu
