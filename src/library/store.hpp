#pragma once
// The managed PDF store: one folder per paper under the application data
// folder, holding copies of the PDFs the user imported or attached. No index
// and no state: every call recomputes the location from the data folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app.hpp"
#include "lib/checked.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"

namespace oskel::library {

/// A value or the message text of what went wrong.
template <class T>
using Result = Checked<T>;

/// Longest stored name in characters, and in bytes (the file system's limit).
inline constexpr size_t kSegmentMaxChars = 120;
inline constexpr size_t kSegmentMaxBytes = kMaxSegmentBytes;

/// Empty after trimming white space at both ends.
bool is_blank(std::string_view text);

/// `library/pdfs` under the application data folder; not made canonical.
Result<std::filesystem::path> pdf_store_dir();

/// Turns any text into one safe path segment: filtered characters, white
/// space collapsed and trimmed, no leading dots, at most 120 characters and
/// 255 bytes, no trailing dots or spaces.
Result<std::string> sanitize_segment(std::string_view input);

/// The folder of the paper `paper_id`: the id itself, refused unless it is
/// already one safe path segment (an id made safe could name another
/// paper's folder: "keep/.." would be "keep").
Result<std::string> paper_folder(std::string_view paper_id);

/// The last meaningful component of `source` ("a/b.pdf/." gives "b.pdf"),
/// or nothing for "/", "", or a path ending in "..".
std::optional<std::string> source_file_name(const std::filesystem::path& source);

/// Copies `source` into the paper's folder under its sanitised name and
/// returns the destination. The copy goes through a temporary file and a
/// rename, so a failed copy leaves any earlier copy intact; storing a file
/// onto itself leaves it untouched. The source is read only while it is
/// still the file `picked` names (the one at `source` now when none).
Result<std::filesystem::path> copy_pdf_into_library(const std::filesystem::path& store_root,
                                                    std::string_view folder_name,
                                                    const std::filesystem::path& source,
                                                    std::optional<FileIdentity> picked = std::nullopt);

/// The canonical form of `path` when it is the store or lies beneath it,
/// compared component by component.
Result<std::filesystem::path> resolve_in_store(std::string_view path);

/// Removes `dir` and everything in it without following any symbolic link:
/// a link (the folder itself included) is removed, never what it points to.
/// A missing `dir` counts as success.
std::error_code remove_tree_no_follow(const std::filesystem::path& dir);

/// Writes `content` to `target` by a temporary file in the same folder and a
/// rename, keeping the mode of a file it replaces. A symbolic link at
/// `target` is written through (its target is replaced, not the link).
std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view content);

/// Reads a whole file, whatever its kind (a folder fails with its errno).
std::error_code read_whole_file(const std::filesystem::path& path, std::string& out);

/// Up to `length` bytes of a file from `offset` (fewer at its end, none past
/// it), and the file's size then: what a reader asks for when it loads a large
/// document piece by piece. Only regular files.
std::error_code read_file_range(const std::filesystem::path& path, uint64_t offset, size_t length, std::string& out,
                                uint64_t& size);

/// Tells the engine where the store is; failures are logged and swallowed.
asio::awaitable<void> authorize_store(App& app);

}  // namespace oskel::library
