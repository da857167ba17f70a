#pragma once
// The manuscript files a tectonic compile read, from the makefile rule it
// writes with --makefile-rules.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::latex {

/// Root-relative paths ("/"-separated) of the first rule's prerequisites that
/// lie inside `root` (canonical), sorted byte-wise and unique. Reads no file.
std::vector<std::string> parse_makefile_dependency_paths(const std::filesystem::path& root, std::string_view text);

}  // namespace oskel::latex
