#pragma once
// The manuscript files a compile read: from the makefile rule tectonic
// (--makefile-rules) or latexmk (-deps-out) writes, or from pdflatex's
// recorder file (-recorder).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::latex {

/// Root-relative paths ("/"-separated) of the first rule's prerequisites that
/// lie inside `root` (canonical), sorted byte-wise and unique. Lines that
/// begin with "#" are comments. Reads no file.
std::vector<std::string> parse_makefile_dependency_paths(const std::filesystem::path& root, std::string_view text);

/// The same list from a recorder file: its INPUT lines (relative ones taken
/// from the PWD line before them) that lie inside `root`, less the files the
/// run wrote itself (OUTPUT lines).
std::vector<std::string> parse_recorder_dependency_paths(const std::filesystem::path& root, std::string_view text);

}  // namespace oskel::latex
