#pragma once
// Names a manuscript's build folder: <app data>/latex-builds/<build key>.
#include <filesystem>
#include <string>
#include <string_view>

namespace oskel {

/// The first 16 lower-case hex digits of SHA-256(root, 0x00, main file path),
/// both texts exactly as the page sent them.
std::string build_key(std::string_view root, std::string_view main_rel_path);

/// <app data>/latex-builds.
std::filesystem::path latex_builds_dir();

}  // namespace oskel
