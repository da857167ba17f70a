#pragma once
// What a compiler run is given: its arguments, its environment, where a
// tectonic for this application lives, and the check that a main file lies
// inside its manuscript. Pure or nearly pure; no child is started here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/checked.hpp"
#include "project/build_key.hpp"

namespace oskel::latex {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

/// Folders searched before the host's PATH: ~/.local/bin, the TeX folders of
/// a Debian installation, /usr/local/bin.
std::vector<std::string> default_tex_dirs();

/// The argument list for `compiler` ("tectonic", "latexmk", anything else is
/// run as pdflatex). The main file is passed exactly as given. tectonic and
/// latexmk write their make rule to `deps_file` when one is given; pdflatex
/// always records the files it opens (<stem>.fls in the build folder).
std::vector<std::string> latex_args(std::string_view compiler, const std::string& main_tex,
                                    const std::filesystem::path& build_dir,
                                    const std::optional<std::filesystem::path>& deps_file);

/// The child's environment pairs: PATH first, then TECTONIC_CACHE_DIR.
/// `tex_dirs` are searched after ~/.local/bin and before the host's PATH.
/// Empty, relative and unjoinable entries never reach the child's PATH, so a
/// manuscript folder (the child's working folder) cannot supply a compiler.
EnvPairs compiler_envs(const std::filesystem::path& app_data, const std::vector<std::string>& tex_dirs);
EnvPairs compiler_envs(const std::filesystem::path& app_data);

/// The environment that keeps TeX Live's programs to the manuscript (their
/// working folder), the TeX trees and `build_dir`, for reading and writing.
EnvPairs confinement_env(const std::filesystem::path& build_dir);

/// <app data>/tectonic-cache; not created here.
std::filesystem::path tectonic_cache_dir(const std::filesystem::path& app_data);

/// <resources>/bin/tectonic, else <app data>/bin/tectonic, when an entry of
/// that name exists (links followed; executability is not tested).
std::optional<std::filesystem::path> resolve_tectonic(const std::filesystem::path& resources,
                                                      const std::filesystem::path& app_data);

/// The root holds .latexmkrc, latexmkrc or .latexmkrc.lua.
bool has_latexmkrc(const std::filesystem::path& root);

/// Makes, inside `build_dir`, every folder of the manuscript `root` that holds
/// a .tex file: \include writes a part's .aux at the part's own path there,
/// and TeX cannot make folders. Dot folders and links are not entered, and the
/// walk stops after a bounded number of entries. The folders it could not make.
std::vector<std::filesystem::path> mirror_source_folders(const std::filesystem::path& root,
                                                         const std::filesystem::path& build_dir);

/// Drops "." and resolves ".." against what was built so far, without
/// touching the disk; never climbs above the root component.
std::filesystem::path normalize_lexically(const std::filesystem::path& path);

/// The canonical path of an existing file inside `root` (itself canonical),
/// or "path escapes the project root" / "file not found".
Checked<std::filesystem::path> resolve_in_root(const std::filesystem::path& root, const std::string& rel_path);

using oskel::file_stem;

/// Refuses main-file names that TeX would read as an option ("-..."), a
/// format ("&...") or TeX code (a backslash, a comment sign, a quote or a
/// control character). Empty when the name is safe.
std::string unsafe_main_name(std::string_view main_tex);

}  // namespace oskel::latex
