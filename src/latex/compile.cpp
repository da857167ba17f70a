#include "latex/compile.hpp"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <asio/experimental/concurrent_channel.hpp>
#include <map>
#include <mutex>

#include "latex/makefile_deps.hpp"
#include "core/app.hpp"
#include "lib/files.hpp"
#include "lib/log.hpp"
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

// ---- one compile per build folder at a time, the newest wins --------------
// A one-slot channel per build key is the lock: sending takes it (waiters
// queue in order), receiving gives it back. A compile arriving for a key
// stops every earlier one, running or queued: the running one's process
// group is killed, the queued ones give up when their turn comes. The map
// only holds weak entries, so a key disappears with its last compile.
using LockChannel = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

class BuildSlots {
  struct Key {
    std::shared_ptr<LockChannel> channel;
    std::vector<std::weak_ptr<process::StopSource>> compiles;
  };

 public:
  class Held {
   public:
    explicit Held(std::shared_ptr<Key> key) : key_(std::move(key)) {}
    Held(Held&&) = default;
    ~Held() {
      if (key_) key_->channel->try_receive([](asio::error_code, int) {});
    }

   private:
    std::shared_ptr<Key> key_;
  };

  /// Stops the earlier compiles of `key`, then waits for the slot.
  asio::awaitable<Held> acquire(std::string key, std::shared_ptr<process::StopSource> stop) {
    std::shared_ptr<Key> entry;
    {
      std::lock_guard lock(mutex_);
      std::erase_if(keys_, [](const auto& e) { return e.second.expired(); });
      auto& slot = keys_[key];
      entry = slot.lock();
      if (!entry) {
        entry = std::make_shared<Key>();
        entry->channel = std::make_shared<LockChannel>(co_await asio::this_coro::executor, 1);
        slot = entry;
      }
      for (auto& earlier : entry->compiles)
        if (auto s = earlier.lock()) s->stop();
      std::erase_if(entry->compiles, [](const auto& w) { return w.expired(); });
      entry->compiles.push_back(stop);
    }
    auto sending = entry->channel->async_send(asio::error_code{}, 0, asio::use_awaitable);
    co_await std::move(sending);
    co_return Held(std::move(entry));
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<Key>> keys_;
};

BuildSlots& build_slots() {
  static BuildSlots slots;
  return slots;
}

// ---- files ----------------------------------------------------------------

}  // namespace

std::string timed_out_message(std::chrono::milliseconds limit) {
  std::string seconds = std::to_string(limit.count() / 1000);
  if (limit.count() % 1000 != 0) seconds += "." + std::to_string(limit.count() % 1000 / 100);
  return "LaTeX compile timed out.\nIt was stopped after " + seconds +
         " s: the document may not terminate (for example a macro that calls itself).\n";
}

FileTime file_clock_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::optional<FileTime> file_mtime(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
}

bool pdf_is_fresh(std::string_view compiler, FileTime compile_started, std::optional<FileTime> pdf_mtime) {
  if (!pdf_mtime) return false;
  if (compiler == "latexmk") return true;
  return *pdf_mtime >= compile_started;
}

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

auto logger() { return logging::get("oskel_desktop_lib::latex"); }

// tectonic and latexmk write a make rule; pdflatex's recorder lists what it opened.
std::vector<std::string> read_dependencies(const fs::path& root, const fs::path& file, bool recorder) {
  auto text = read_file_tail(file, std::numeric_limits<size_t>::max() / 2);
  if (!text) {
    logger()->warn("no dependency list in {}: saving an input other than the main file will not rebuild",
                   utf8_lossy(file.string()));
    return {};
  }
  // The recorder writes names as the file system has them: decode lossily.
  if (recorder) return parse_recorder_dependency_paths(root, utf8_lossy(*text));
  if (utf8_lossy(*text) != *text) return {};
  return parse_makefile_dependency_paths(root, *text);
}

// Which file and which writing of it: unlike FileIdentity (lib/files.hpp),
// a file rewritten in place is another version.
struct FileVersion {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  FileTime mtime{};
  bool operator==(const FileVersion&) const = default;
};

std::optional<FileVersion> version_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileVersion{st.st_dev, st.st_ino, st.st_size,
                     std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)};
}

// A failed run leaves the previous PDF in the build folder but deletes its
// SyncTeX file, so the PDF still on screen could no longer be synchronised.
// The SyncTeX file is linked aside before the runs (SyncTeX writes a new file
// and renames it over the old, so the link keeps the old data) and put back
// when the compile fails and the PDF left is still the old one. Compiles of
// one build folder never overlap, so the aside name is theirs alone.
// A few metadata calls each way, made in place like the other small checks.
class SyncTexKeeper {
 public:
  SyncTexKeeper(fs::path pdf, fs::path synctex) : pdf_(std::move(pdf)), synctex_(std::move(synctex)) {
    aside_ = synctex_;
    aside_ += ".kept";
    pdf_before_ = version_of(pdf_);
    std::error_code ec;
    fs::remove(aside_, ec);
    kept_ = ::link(synctex_.c_str(), aside_.c_str()) == 0;
    // No SyncTeX file yet is the usual first compile; anything else is said.
    if (int err = kept_ ? 0 : errno; err && err != ENOENT)
      logger()->warn("cannot keep {} aside: {}; a failed compile will leave the PDF without SyncTeX data",
                     utf8_lossy(synctex_.string()), os_error_text(err));
  }
  SyncTexKeeper(const SyncTexKeeper&) = delete;
  SyncTexKeeper& operator=(const SyncTexKeeper&) = delete;

  /// Without a call to this, the compile failed.
  void succeeded() { succeeded_ = true; }

  ~SyncTexKeeper() {
    std::error_code ec;
    if (succeeded_) {
      fs::remove(aside_, ec);
      return;
    }
    if (pdf_before_ && version_of(pdf_) == pdf_before_) {
      if (kept_) {
        fs::rename(aside_, synctex_, ec);
        if (ec) logger()->warn("cannot restore {}: {}", utf8_lossy(synctex_.string()), ec.message());
        return;
      }
      // The old PDF never had SyncTeX data: none may describe another text.
      fs::remove(synctex_, ec);
    }
    fs::remove(aside_, ec);
  }

 private:
  fs::path pdf_, synctex_, aside_;
  std::optional<FileVersion> pdf_before_;
  bool kept_ = false;
  bool succeeded_ = false;
};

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
  Checked<fs::path> main_file = resolve_in_root(canonical_root, main_tex);
  if (!main_file) co_return fail(main_file.error());

  const fs::path build_dir = build_dir_for(root, main_tex);
  // Blocking work captures by reference (GCC 12: lib/coroutines.hpp, rule 3).
  std::string mkdir_error = co_await run_blocking(app.runtime(), [&]() -> std::string {
    std::error_code ec;
    fs::create_directories(build_dir, ec);
    if (ec) return os_error_text(ec.value());
    for (const fs::path& folder : mirror_source_folders(canonical_root, build_dir))
      logger()->warn("cannot make the build folder's copy of {}: an \\include from it will fail", folder.string());
    return std::string();
  });
  if (!mkdir_error.empty()) co_return fail("cannot create build dir: " + mkdir_error);

  // Compiles of one main file share its build folder: the newest stops the
  // others (a document that never ends must not hold the user's next try).
  auto stop = std::make_shared<process::StopSource>();
  auto acquiring = build_slots().acquire(build_dir.filename().native(), stop);
  auto held = co_await std::move(acquiring);
  if (stop->stopped()) co_return fail(kSuperseded);

  const std::string stem = file_stem(main_tex);
  const fs::path pdf_file = build_dir / (stem + ".pdf");
  const fs::path log_file = build_dir / (stem + ".log");
  const fs::path deps_file = build_dir / (stem + ".deps.mk");
  const fs::path recorder_file = build_dir / (stem + ".fls");
  // A rule file left by an earlier compile must not pass for this one's. The
  // PDF stays (latexmk then finds an unchanged document up to date); whether
  // it is this compile's is judged by its time below.
  std::string remove_error = co_await run_blocking(app.runtime(), [&]() -> std::string {
    std::error_code ec;
    fs::remove(deps_file, ec);
    return ec ? os_error_text(ec.value()) : std::string();
  });
  if (!remove_error.empty()) co_return fail("cannot remove the previous dependency list: " + remove_error);

  const LatexSettings settings = latex_settings(app);
  const bool skip_latexmk = has_latexmkrc(canonical_root);
  const fs::path app_data = app_data_dir();
  EnvPairs env = compiler_envs(app_data, settings.tex_dirs);
  for (auto& pair : confinement_env(build_dir)) env.push_back(std::move(pair));
  const auto tectonic_path = resolve_tectonic(resource_dir(), app_data);
  std::optional<ProgressSink> sink;
  if (progress) sink.emplace(app, window);
  const FileTime started = file_clock_now();
  // Every reply from here on but a result leaves the build folder's PDF and
  // SyncTeX data in step.
  SyncTexKeeper synctex(pdf_file, build_dir / (stem + ".synctex.gz"));

  const Candidate* winner = nullptr;
  std::string log;
  for (const Candidate& candidate : kCandidates) {
    const std::string name = candidate.name;
    if (name == "latexmk" && skip_latexmk) continue;
    std::string program = name == "tectonic" && tectonic_path ? tectonic_path->string() : name;
    std::optional<fs::path> deps = name == "pdflatex" ? std::nullopt : std::optional<fs::path>(deps_file);
    log.clear();
    bool found = true;
    for (int run = 0; run < candidate.runs; ++run) {
      std::vector<std::string> args = latex_args(name, main_tex, build_dir, deps);
      fs::path cwd = canonical_root;
      EnvPairs run_env = env;
      std::optional<ProgressSink> run_sink = sink;
      auto running = run_compiler(program, std::move(args), std::move(cwd), std::move(run_env), std::move(run_sink),
                                  settings.run_limit, stop);
      CompilerOutput out = co_await std::move(running);
      if (out.not_found) {
        found = false;
        break;
      }
      // A document that writes without end must not fill the disk with its log.
      co_await run_blocking(app.runtime(),
                            [&] { cut_log_to_tail(log_file, settings.max_log_bytes, settings.max_log_bytes / 4); });
      if (out.stopped) co_return fail(kSuperseded);
      log = tail(log + out.stdout_text + out.stderr_text);
      if (out.timed_out || !out.succeeded()) {
        std::vector<LogTail> tails = co_await run_blocking(
            app.runtime(), [&]() -> std::vector<LogTail> { return log_tails(build_dir, main_tex, canonical_root); });
        std::string head = out.timed_out ? timed_out_message(settings.run_limit) : "LaTeX compile failed.\n";
        co_return fail(head + join_within(log, tails, kTailBytes));
      }
    }
    if (found) {
      winner = &candidate;
      break;
    }
  }
  if (!winner)
    co_return fail("No LaTeX compiler found. Install tectonic (recommended), latexmk, or pdflatex and try again.");

  const bool recorder = std::string_view(winner->name) == "pdflatex";
  std::vector<std::string> dependencies = co_await run_blocking(app.runtime(), [&]() -> std::vector<std::string> {
    return read_dependencies(canonical_root, recorder ? recorder_file : deps_file, recorder);
  });

  std::string pdf;
  PdfRead status = co_await run_blocking(app.runtime(), [&]() -> PdfRead {
    // Never an earlier compile's PDF as this one's result.
    if (!pdf_is_fresh(winner->name, started, file_mtime(pdf_file))) return PdfRead::Missing;
    return read_pdf(pdf_file, pdf);
  });
  if (status == PdfRead::Missing) co_return fail("LaTeX compiler finished, but no PDF was produced.");
  if (status == PdfRead::TooLarge) co_return fail("Compiled PDF is too large to preview.");
  synctex.succeeded();

  ordered_json result;
  result["pdfPath"] = utf8_lossy(pdf_file.string());
  result["pdfDataUrl"] = "data:application/pdf;base64," + base64_encode(pdf);
  result["compiler"] = winner->name;
  result["log"] = log;
  if (!dependencies.empty()) result["dependencies"] = dependencies;
  co_return CompileOutcome{std::move(result), {}};
}

}  // namespace oskel::latex
