#include "latex/compile.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <map>
#include <mutex>

#include "latex/makefile_deps.hpp"
#include "app/app.hpp"
#include "lib/files.hpp"
#include "lib/paths.hpp"
#include "lib/process.hpp"
#include "lib/text.hpp"
#include "project/build_key.hpp"
#include "project/roots.hpp"

namespace oskel::latex {

namespace fs = std::filesystem;

LatexSettings latex_settings(App& app) {
  if (auto s = app.state<LatexSettings>()) return *s;
  return {};
}

namespace {

// ---- one compile per build folder at a time --------------------------------
// A one-slot channel per build key is the lock: sending takes it (waiters
// queue in order), receiving gives it back. The map only holds weak entries,
// so a key's lock disappears with its last holder or waiter.
using LockChannel = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

class BuildLocks {
 public:
  class Held {
   public:
    explicit Held(std::shared_ptr<LockChannel> ch) : ch_(std::move(ch)) {}
    Held(Held&&) = default;
    ~Held() {
      if (ch_) ch_->try_receive([](asio::error_code, int) {});
    }

   private:
    std::shared_ptr<LockChannel> ch_;
  };

  asio::awaitable<Held> acquire(const std::string& key) {
    std::shared_ptr<LockChannel> ch;
    {
      std::lock_guard lock(mutex_);
      std::erase_if(locks_, [](const auto& e) { return e.second.expired(); });
      auto& slot = locks_[key];
      ch = slot.lock();
      if (!ch) {
        ch = std::make_shared<LockChannel>(co_await asio::this_coro::executor, 1);
        slot = ch;
      }
    }
    co_await ch->async_send(asio::error_code{}, 0, asio::use_awaitable);
    co_return Held(std::move(ch));
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<LockChannel>> locks_;
};

BuildLocks& build_locks() {
  static BuildLocks locks;
  return locks;
}

// ---- files ----------------------------------------------------------------

}  // namespace

PdfRead read_pdf(const fs::path& file, std::string& out) {
  switch (read_file_bounded(file, out, kMaxPdfBytes).status) {
    case ReadStatus::Ok:
      return PdfRead::Ok;
    case ReadStatus::TooLarge:
      return PdfRead::TooLarge;
    case ReadStatus::Failed:
    case ReadStatus::NotRegular:
      break;
  }
  return PdfRead::Missing;
}

namespace {

std::vector<std::string> read_dependencies(const fs::path& root, const fs::path& deps_file) {
  auto text = read_file_tail(deps_file, std::numeric_limits<size_t>::max() / 2);
  if (!text || utf8_lossy(*text) != *text) return {};
  return parse_makefile_dependency_paths(root, *text);
}

bool ends_with_tex(std::string_view path) {
  if (path.size() < 4) return false;
  std::string ext(path.substr(path.size() - 4));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".tex";
}

struct Candidate {
  const char* name;
  int runs;
};
constexpr Candidate kCandidates[] = {{"tectonic", 1}, {"latexmk", 1}, {"pdflatex", 2}};

}  // namespace

asio::awaitable<CompileOutcome> compile_latex(App& app, const ProjectRoots& roots, std::string window, std::string root, std::string main_tex,
                                              bool progress) {
  auto fail = [](std::string message) { return CompileOutcome{std::nullopt, std::move(message)}; };
  if (main_tex.size() > kMaxMainPathBytes) co_return fail("path is too long");
  if (!ends_with_tex(main_tex)) co_return fail("LaTeX compile target must be a .tex file");
  if (auto unsafe = unsafe_main_name(main_tex); !unsafe.empty()) co_return fail(unsafe);

  // Only opened manuscripts are compiled: a compile runs TeX on the folder's files.
  if (auto opened = roots.require_opened(root); !opened) co_return fail(opened.error());
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec || !fs::is_directory(canonical_root, ec)) co_return fail("project root is not open");
  Resolved main_file = resolve_in_root(canonical_root, main_tex);
  if (!main_file.path) co_return fail(main_file.error);

  const fs::path build_dir = build_dir_for(root, main_tex);
  // Blocking work captures by reference: the frame outlives the await, and
  // GCC 12 mishandles temporaries with destructors inside co_await.
  std::string mkdir_error = co_await run_blocking(app.runtime(), [&]() -> std::string {
    std::error_code ec;
    fs::create_directories(build_dir, ec);
    return ec ? os_error_text(ec.value()) : std::string();
  });
  if (!mkdir_error.empty()) co_return fail("cannot create build dir: " + mkdir_error);

  // Compiles of one main file share its build folder, so they take turns.
  auto held = co_await build_locks().acquire(build_dir.filename().native());

  const std::string stem = file_stem(main_tex);
  const fs::path pdf_file = build_dir / (stem + ".pdf");
  const fs::path deps_file = build_dir / (stem + ".deps.mk");
  // A compiler that ends well without writing a PDF (or a rule file) must not
  // hand back the previous compile's file as if it were new.
  std::string remove_error = co_await run_blocking(app.runtime(), [&]() -> std::string {
    std::error_code ec;
    for (const fs::path& stale : {pdf_file, deps_file})
      if (fs::remove(stale, ec); ec) break;
    return ec ? os_error_text(ec.value()) : std::string();
  });
  if (!remove_error.empty()) co_return fail("cannot remove the previous PDF: " + remove_error);

  const LatexSettings settings = latex_settings(app);
  const bool skip_latexmk = has_latexmkrc(canonical_root);
  const fs::path app_data = app_data_dir();
  const EnvPairs env = compiler_envs(app_data, settings.tex_dirs);
  const auto tectonic_path = resolve_tectonic(resource_dir(), app_data);
  std::optional<ProgressSink> sink;
  if (progress) sink.emplace(app, window);

  const Candidate* winner = nullptr;
  std::string log;
  for (const Candidate& candidate : kCandidates) {
    const std::string name = candidate.name;
    if (name == "latexmk" && skip_latexmk) continue;
    std::string program = name == "tectonic" && tectonic_path ? tectonic_path->string() : name;
    std::optional<fs::path> deps = name == "tectonic" ? std::optional<fs::path>(deps_file) : std::nullopt;
    log.clear();
    bool found = true;
    for (int run = 0; run < candidate.runs; ++run) {
      std::vector<std::string> args = latex_args(name, main_tex, build_dir, deps);
      fs::path cwd = canonical_root;
      EnvPairs run_env = env;
      std::optional<ProgressSink> run_sink = sink;
      CompilerOutput out = co_await run_compiler(program, std::move(args), std::move(cwd), std::move(run_env),
                                                 std::move(run_sink), settings.run_limit);
      if (out.not_found) {
        found = false;
        break;
      }
      log = tail(log + out.stdout_text + out.stderr_text);
      if (out.timed_out || !out.succeeded()) {
        std::string tails = co_await run_blocking(
            app.runtime(), [&]() -> std::string { return collect_log_tails(build_dir, main_tex); });
        std::string head = out.timed_out ? "LaTeX compile timed out.\n" : "LaTeX compile failed.\n";
        co_return fail(head + tail(log + tails));
      }
    }
    if (found) {
      winner = &candidate;
      break;
    }
  }
  if (!winner)
    co_return fail("No LaTeX compiler found. Install tectonic (recommended), latexmk, or pdflatex and try again.");

  std::vector<std::string> dependencies;
  if (std::string_view(winner->name) == "tectonic")
    dependencies = co_await run_blocking(app.runtime(), [&]() -> std::vector<std::string> {
      return read_dependencies(canonical_root, deps_file);
    });

  std::string pdf;
  PdfRead status = co_await run_blocking(app.runtime(), [&]() -> PdfRead { return read_pdf(pdf_file, pdf); });
  if (status == PdfRead::Missing) co_return fail("LaTeX compiler finished, but no PDF was produced.");
  if (status == PdfRead::TooLarge) co_return fail("Compiled PDF is too large to preview.");

  ordered_json result;
  result["pdfPath"] = utf8_lossy(pdf_file.string());
  result["pdfDataUrl"] = "data:application/pdf;base64," + base64_encode(pdf);
  result["compiler"] = winner->name;
  result["log"] = log;
  if (!dependencies.empty()) result["dependencies"] = dependencies;
  co_return CompileOutcome{std::move(result), {}};
}

}  // namespace oskel::latex
