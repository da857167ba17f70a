/*
 * Compares paths as text, component by component, without touching the file system; ".." and links
 * are not resolved. The views point into the argument, which must outlive them.
 */
#include "lib/path_compare.hpp"

namespace oskel {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back(path.substr(0, 1));
    pos = 1;
  }
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(pos, end - pos);
    // Repeated slashes vanish, and "." stays only in first place: "./a//b/./c" gives ".", "a",
    // "b", "c".
    if (!piece.empty() && (piece != "." || out.empty())) out.push_back(piece);
    pos = end + 1;
  }
  return out;
}

std::string path_key(std::string_view path) {
  std::string key;
  // Length-prefixed, so no byte inside a component can forge a boundary.
  for (auto c : path_components(path)) {
    // "a/b" becomes "1:a1:b".
    key.append(std::to_string(c.size()));
    key.push_back(':');
    key.append(c);
  }
  return key;
}

bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

bool path_starts_with(std::string_view path, std::string_view root) {
  auto p = path_components(path);
  auto r = path_components(root);
  // Whole components count, so "/ab" does not start with "/a"; an empty root matches every path.
  if (r.size() > p.size()) return false;
  for (size_t i = 0; i < r.size(); ++i)
    if (p[i] != r[i]) return false;
  return true;
}

}  // namespace oskel
