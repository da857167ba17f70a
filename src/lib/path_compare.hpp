#pragma once
// Lexical comparison of paths, the one used everywhere: no file-system access.
#include <string>
#include <string_view>
#include <vector>

namespace oskel {

// Components are the pieces between "/": a leading "/" is one of its own,
// empty pieces and inner "." are ignored (a leading "." is kept), ".." is an
// ordinary component, and bytes compare exactly. So /a/Paper, /a/Paper/ and
// /a//./Paper are equal, while /a/x/../Paper and /a/Paper2 are other paths.

std::vector<std::string_view> path_components(std::string_view path);
/// A text that is equal for exactly the paths that compare equal.
std::string path_key(std::string_view path);
bool same_path(std::string_view a, std::string_view b);
/// `root` equals `path` or is a leading part of it, component by component.
bool path_starts_with(std::string_view path, std::string_view root);

}  // namespace oskel
