// LaTeX build figures: `latex_compile` of a manuscript, cold, unchanged,
// after a one-line edit and from saving its \input file to the new PDF,
// beside running latexmk directly on a copy of it (same edit, same arguments,
// same run), and
// capturing 200 MB of compiler output (time against the producer writing to
// /dev/null, and the peak memory the capture added).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>

#include "bench/bench_support.hpp"
#include "app/command_table.hpp"
#include "config/app_config.hpp"
#include "host/fake/fake_host.hpp"
#include "latex/compiler_run.hpp"
#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "lib/process.hpp"
#include "core/runtime.hpp"
#include "lib/paths.hpp"
#include "project/build_key.hpp"
#include "project/roots.hpp"

namespace {

namespace fs = std::filesystem;
using namespace oskel;
using Clock = std::chrono::steady_clock;

using bench::block_on;
using bench::Scratch;
using bench::write_file;

// The main file and its \input file each carry a line that an edit changes.
void write_main(const fs::path& root, int edit) {
  write_file(root / "main.tex",
             "\\documentclass{article}\n\\begin{document}\n\\section{Intro}\nWords \\cite{ex}, main edit " +
                 std::to_string(edit) + ".\n\\input{chapter}\n\\bibliographystyle{plain}\n\\bibliography{refs}\n\\end{document}\n");
}
void write_chapter(const fs::path& root, int edit) {
  std::string chapter = "The chapter's first line, input edit " + std::to_string(edit) + ".\n\n";
  for (int i = 0; i < 200; ++i) chapter += "Paragraph " + std::to_string(i) + " of the chapter. Some more words to set.\n\n";
  write_file(root / "chapter.tex", chapter);
}
void make_manuscript(const fs::path& root) {
  write_main(root, 0);
  write_chapter(root, 0);
  write_file(root / "refs.bib", "@book{ex, author={A. Example}, title={Tales}, publisher={P}, year={2024}}\n");
}

asio::awaitable<bool> run_ok(std::string program, std::vector<std::string> args, fs::path cwd) {
  process::Spec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.cwd = std::move(cwd);
  process::Options options;
  options.timeout = std::chrono::seconds(120);
  auto result = co_await process::run(std::move(spec), std::move(options));
  co_return std::holds_alternative<process::Output>(result) && std::get<process::Output>(result).success();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Four kinds of compile of one manuscript, each beside raw latexmk on a copy
// (same arguments, same edit, same order): cold (an empty build folder),
// warm (nothing changed: latexmk answers "up-to-date"), after a one-line edit
// of the main file, and from the save of a one-line edit of the \input file
// to the new PDF in the reply (the write is timed on both sides). Our side
// also reports its dependencies and reads only inside the manuscript; raw
// latexmk does neither. The goal is a ratio of 1.05 or less for each.
void BM_CompileVersusRawLatexmk(benchmark::State& state) {
  Scratch s;
  setenv("XDG_DATA_HOME", (s.dir / "data").c_str(), 1);
  setenv("HOME", (s.dir / "home").c_str(), 1);
  host::FakeHost host;
  Runtime rt;
  AppConfig config = generated_context(embedded_assets());
  App app(host, config, rt);
  CommandTable table = build_command_table();
  auto roots = ProjectRoots::load();
  app.manage(roots);
  const fs::path ours = s.dir / "ours", raw = s.dir / "raw", raw_out = s.dir / "raw-out";
  make_manuscript(ours);
  make_manuscript(raw);
  roots->authorize(ours);
  const fs::path ours_out = app_data_dir() / "latex-builds" / build_key(ours.string(), "main.tex");

  auto compile = [&] {
    auto p = std::make_shared<std::promise<Reply>>();
    auto f = p->get_future();
    host.post_main([&, p] {
      IncomingCall call{"latex_compile", dump_json(json{{"root", ours.string()}, {"mainTexPath", "main.tex"}}), "main",
                        [p](Reply r) { p->set_value(std::move(r)); }};
      invoke_dispatcher(app, table, std::move(call));
    });
    return f.get();
  };
  std::vector<std::string> raw_args{"-pdf", "-interaction=nonstopmode", "-halt-on-error", "-file-line-error",
                                    "-synctex=1", "-latexoption=-shell-restricted", "-outdir=" + raw_out.string(),
                                    "main.tex"};
  // One sample of each side; false when either failed.
  std::map<std::string, std::vector<double>> ours_ms, raw_ms;
  std::string last_pdf;
  size_t dependencies = 0;
  // `change` (may be empty) is applied to each side inside its timing.
  auto sample = [&](const std::string& kind, const std::function<void(const fs::path&)>& change) {
    auto t0 = Clock::now();
    if (change) change(ours);
    Reply r = compile();
    auto t1 = Clock::now();
    if (change) change(raw);
    bool ok = block_on(rt, run_ok("latexmk", raw_args, raw));
    auto t2 = Clock::now();
    ours_ms[kind].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    raw_ms[kind].push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    if (r.is_error() || !ok) return false;
    json result = json::parse(r.body);
    // Saving the \input file must be able to schedule a build: it is listed.
    auto deps = result.value("dependencies", json::array());
    dependencies = deps.size();
    if (std::find(deps.begin(), deps.end(), "chapter.tex") == deps.end()) return false;
    std::string pdf = result.value("pdfDataUrl", "");
    bool changed = pdf != last_pdf;
    last_pdf = pdf;
    return kind == "warm" || changed;
  };
  int edit = 0;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      std::error_code ec;
      fs::remove_all(ours_out, ec);
      fs::remove_all(raw_out, ec);
      bool ok = sample("cold", nullptr);
      for (int i = 0; i < 3 && ok; ++i) ok = sample("warm", nullptr);
      for (int i = 0; i < 3 && ok; ++i) {
        ++edit;
        ok = sample("edit", [&](const fs::path& root) { write_main(root, edit); });
      }
      for (int i = 0; i < 3 && ok; ++i) {
        ++edit;
        ok = sample("input_save", [&](const fs::path& root) { write_chapter(root, edit); });
      }
      if (!ok) {
        state.SkipWithError("compile failed, listed no chapter.tex, or gave no new PDF");
        return;
      }
    }
  }
  state.counters["dependencies"] = static_cast<double>(dependencies);
  for (const char* kind : {"cold", "warm", "edit", "input_save"}) {
    state.counters[std::string(kind) + "_ms"] = median(ours_ms[kind]);
    state.counters[std::string(kind) + "_raw_ms"] = median(raw_ms[kind]);
    state.counters[std::string(kind) + "_ratio"] = median(ours_ms[kind]) / median(raw_ms[kind]);
  }
}
BENCHMARK(BM_CompileVersusRawLatexmk)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}
long current_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

void BM_Capture200MB(benchmark::State& state) {
  Runtime rt;
  // TeX-like lines, each ending inside a two-byte character as a wrapped log does.
  const std::string producer =
      "yes \"$(printf 'Overfull \\\\hbox (12.3pt too wide) in paragraph at lines 10--12 []\\303')\" | head -c 200000000";
  const std::string sink_only = producer + " > /dev/null";
  std::vector<double> capture_ms, reference_ms;
  long added_kib = 0;
  size_t kept = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    block_on(rt, run_ok("sh", {"-c", sink_only}, fs::temp_directory_path()));
    auto t1 = Clock::now();
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak from here
    long before = current_rss_kib();
    latex::CompilerOutput out =
        block_on(rt, latex::run_compiler("sh", {"-c", producer}, fs::temp_directory_path(), {}, std::nullopt));
    auto t2 = Clock::now();
    added_kib = std::max(added_kib, peak_rss_kib() - before);
    kept = out.stdout_text.size();
    reference_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    capture_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  state.counters["capture_ms"] = median(capture_ms);
  state.counters["to_devnull_ms"] = median(reference_ms);
  state.counters["ratio"] = median(capture_ms) / median(reference_ms);
  state.counters["peak_added_MiB"] = added_kib / 1024.0;
  state.counters["kept_bytes"] = static_cast<double>(kept);
}
BENCHMARK(BM_Capture200MB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
