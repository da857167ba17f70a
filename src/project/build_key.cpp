/*
 * Derives the build folder of a main file from a hash of its root and path, and the base name of
 * the files inside it. The same two texts give the same folder again, so no record of it is
 * needed.
 */
#include "project/build_key.hpp"

#include "lib/paths.hpp"
#include "lib/text.hpp"

namespace oskel {

std::string build_key(std::string_view root, std::string_view main_rel_path) {
  std::string input;
  input.reserve(root.size() + 1 + main_rel_path.size());
  input.append(root);
  input.push_back('\0');  // keeps ("a", "b") apart from ("ab", "")
  input.append(main_rel_path);
  return hex_encode(sha256(input)).substr(0, 16);
}

std::filesystem::path latex_builds_dir() { return app_data_dir() / "latex-builds"; }

std::filesystem::path build_dir_for(std::string_view root, std::string_view main_rel_path) {
  return latex_builds_dir() / build_key(root, main_rel_path);
}

std::string file_stem(std::string_view path) {
  // The last component, ignoring trailing "/" and "." components.
  std::string_view name;
  std::string_view rest = path;
  // Peels components off the right end: for "a/main.tex/./" it skips "" and ".", then stops at
  // "main.tex", which gives "main".
  while (!rest.empty()) {
    size_t slash = rest.rfind('/');
    std::string_view piece = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(0, slash);
    if (piece.empty() || piece == ".") continue;
    name = piece;
    break;
  }
  if (name.empty() || name == "..") return {};
  size_t dot = name.rfind('.');
  // Only the last dot counts: "a.tar.gz" becomes "a.tar".
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return utf8_lossy(name);
}

}  // namespace oskel
