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

}  // namespace oskel
