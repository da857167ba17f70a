#pragma once
// `latex_compile`: a manuscript's main file into a PDF in its own build
// folder, with the first compiler that can be started.
#include <asio.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "latex/compiler_run.hpp"
#include "lib/json.hpp"

namespace oskel {
class App;
class ProjectRoots;
}  // namespace oskel

namespace oskel::latex {

inline constexpr size_t kMaxPdfBytes = 30'000'000;
inline constexpr size_t kMaxMainPathBytes = 4096;

/// Run-time knobs; registered as managed state only by tests (a short time
/// limit, or no TeX folders so only stand-ins on PATH are found).
struct LatexSettings {
  std::chrono::milliseconds run_limit = kCompileLimit;
  std::vector<std::string> tex_dirs = default_tex_dirs();
  /// A build log past this size is cut to its tail after each run.
  size_t max_log_bytes = kMaxLogBytes;
};

/// The settings in effect for `app`.
LatexSettings latex_settings(App& app);

/// The reply of a compile that a newer compile of the same file stopped.
inline constexpr const char* kSuperseded = "LaTeX compile stopped: a newer compile of this file started.";

/// "LaTeX compile timed out.\n" and why it may have happened.
std::string timed_out_message(std::chrono::milliseconds limit);

/// Wall-clock time as file systems stamp files (the coarse clock, so a file
/// written after a reading never looks older than it).
using FileTime = std::chrono::nanoseconds;
FileTime file_clock_now();
/// The file's modification time; none when it cannot be read.
std::optional<FileTime> file_mtime(const std::filesystem::path& file);

/// Whether the PDF in the build folder comes from this compile. latexmk
/// ends well only when its PDF is up to date (it may not rewrite an unchanged
/// document's); the others always write theirs, so it must be newer than the
/// start of the compile.
bool pdf_is_fresh(std::string_view compiler, FileTime compile_started, std::optional<FileTime> pdf_mtime);

enum class PdfRead { Ok, Missing, TooLarge };

/// Reads a produced PDF into `out`. The size is checked before anything is
/// read, and the read never takes more than the limit even if the file grows.
PdfRead read_pdf(const std::filesystem::path& file, std::string& out);

/// A `CompileResult` (declared field order) or the failure message.
struct CompileOutcome {
  std::optional<ordered_json> result;
  std::string error;
};

/// Compiles `main_tex` (as the page sent it) of `root`. Progress events go to
/// `window` unless `progress` is false. `root` must be one of `roots`.
asio::awaitable<CompileOutcome> compile_latex(App& app, const ProjectRoots& roots, std::string window, std::string root, std::string main_tex,
                                              bool progress);

}  // namespace oskel::latex
