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

/// <app data>/latex-builds/<build key>: where a main file's PDF, log and
/// SyncTeX data are written, each named by `file_stem` of the main file.
std::filesystem::path build_dir_for(std::string_view root, std::string_view main_rel_path);

/// The file name of `path` up to its last "." (".name" is its own stem),
/// invalid UTF-8 replaced; "" without a file name.
std::string file_stem(std::string_view path);

}  // namespace oskel
