/*
 * Runs one compiler process and handles the ends of its output and of the log files it leaves.
 * Lines from the child pass through a callback to the progress sink and into two bounded buffers,
 * whose tails become the CompilerOutput once the process layer returns. The log functions work on
 * the build folder instead: one shortens an oversized log on disk, the others read the last bytes
 * of each log and join them within a byte budget. Cuts fall at the front of a text, so its end
 * survives.
 */
#include "latex/compiler_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "lib/process.hpp"
#include "lib/text.hpp"
#include "project/path_rules.hpp"

namespace oskel::latex {

namespace fs = std::filesystem;

namespace {

// The last `max` bytes of `text`, starting on a character boundary.
std::string_view last_bytes(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  // The cut only moves forward, so the result can be shorter than `max`: for the three bytes of
  // "aé" and max 1, start is 2, a continuation byte, moves on to 3, and the result is empty.
  size_t start = text.size() - max;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

}  // namespace

std::string tail(std::string_view text) { return std::string(last_bytes(text, kTailBytes)); }

void Capture::add_line(std::string_view line) {
  buffer_.append(line);
  buffer_ += '\n';
  // Cutting to 120,000 only past 240,000 means at least 120,000 new bytes arrive between two cuts,
  // so the copying stays cheap per line. The buffer may hold more than the tail in between, which
  // is why finish() cuts once more.
  if (buffer_.size() > kCaptureCutBytes) buffer_ = tail(buffer_);
}

namespace {

// Both readers of a run feed one of these; the lock only guards the buffers.
struct RunCapture {
  std::mutex mutex;
  Capture out;
  Capture err;
  std::optional<ProgressSink> sink;
};

}  // namespace

// A start error, a time limit, a stop and a normal exit all come back as a CompilerOutput. Only
// the last sets exit_code, so succeeded() is false for the others.
asio::awaitable<CompilerOutput> run_compiler(std::string program, std::vector<std::string> args, fs::path cwd,
                                             EnvPairs env, std::optional<ProgressSink> sink,
                                             std::chrono::milliseconds limit,
                                             std::shared_ptr<process::StopSource> stop) {
  process::Spec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.cwd = std::move(cwd);
  // Assignment by name: when `env` holds a name twice, the later pair wins.
  for (auto& [name, value] : env) spec.env[name] = std::move(value);

  // Shared with the line callback, so the buffers live as long as either this coroutine or the
  // callback does.
  auto capture = std::make_shared<RunCapture>();
  capture->sink = std::move(sink);
  process::Options options;
  options.timeout = limit;
  options.stop = std::move(stop);
  // Lines are kept by the sink below (the tail, not the head, matters here).
  options.max_output = 0;
  // The process layer hands over lines without "\n" or "\r\n", decoded lossily.
  options.on_line = [capture](process::Stream stream, const std::string& line) {
    // Scanned before the lock is taken: a slow sink does not hold up the other stream's buffer,
    // but it gets no protection from this mutex either.
    if (capture->sink) capture->sink->scan(line);
    std::lock_guard lock(capture->mutex);
    (stream == process::Stream::Out ? capture->out : capture->err).add_line(line);
  };

  process::RunResult result = co_await process::run(std::move(spec), std::move(options));
  CompilerOutput out;
  if (auto* error = std::get_if<std::string>(&result)) {
    out.stderr_text = *error;
    out.not_found = process::is_not_found_error(*error);
    co_return out;
  }
  const auto& done = std::get<process::Output>(result);
  out.timed_out = done.timed_out;
  out.stopped = done.stopped;
  // A run cut short has no exit code of its own; leaving it empty keeps a killed compiler from
  // counting as a success.
  if (!done.timed_out && !done.stopped) out.exit_code = done.exit_code;
  std::lock_guard lock(capture->mutex);
  out.stdout_text = capture->out.finish();
  out.stderr_text = capture->err.finish();
  co_return out;
}

// The length is fixed by the fstat, so a file that grows during the read adds nothing. An empty
// file gives an empty string, while one that is not a regular file gives no value. With 10 bytes
// and max 4, reading starts at offset 6.
std::optional<std::string> read_file_tail(const fs::path& file, size_t max) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> result;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t size = st.st_size;
    off_t start = size > static_cast<off_t>(max) ? size - static_cast<off_t>(max) : 0;
    std::string data(static_cast<size_t>(size - start), '\0');
    size_t got = 0;
    bool failed = false;
    // pread may return less than asked, so the loop goes on from `got` until the buffer is full or
    // the file ends.
    while (got < data.size()) {
      ssize_t n = ::pread(fd, data.data() + got, data.size() - got, start + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;  // the file shrank meanwhile
      got += static_cast<size_t>(n);
    }
    if (!failed) {
      // Drops the zero bytes left at the end when the file turned out shorter than its fstat size.
      data.resize(got);
      result = std::move(data);
    }
  }
  ::close(fd);
  return result;
}

void cut_log_to_tail(const fs::path& log, size_t max, size_t keep) {
  std::error_code ec;
  auto size = fs::file_size(log, ec);
  if (ec || size <= max) return;
  auto kept = read_file_tail(log, keep);
  if (!kept) return;
  // From the first whole line on.
  size_t nl = kept->find('\n');
  // The count covers the partial first line too: size 5,000,000, 1,000 bytes kept and the first
  // newline at index 9 give 4,999,010 bytes cut. Without a newline the whole kept piece stays.
  std::string text = "[oskel: the first " + std::to_string(size - kept->size() + (nl == std::string::npos ? 0 : nl + 1)) +
                     " bytes of this log were cut]\n" + (nl == std::string::npos ? *kept : kept->substr(nl + 1));
  // The new text is written beside the log and renamed over it, so a failed write leaves the old
  // log whole.
  fs::path temp = log;
  temp += ".cut";
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid() || write_all(fd.get(), text) != 0) {
      fs::remove(temp, ec);
      return;
    }
  }
  fs::rename(temp, log, ec);
  if (ec) fs::remove(temp, ec);
}

namespace {

// When LaTeX stops before BibTeX runs again, the .blg is the earlier run's: its
// missing entries may since have been added to the .bib.
bool blg_outdated(const fs::path& blg, const std::string& text, const fs::path& source_root) {
  std::error_code ec;
  const auto written = fs::last_write_time(blg, ec);
  // When in doubt the .blg counts as current: an unreadable time here, or a database that cannot
  // be found below, does not make it outdated.
  if (ec) return false;
  constexpr std::string_view kDatabase = "Database file #";
  size_t at = 0;
  while ((at = text.find(kDatabase, at)) != std::string::npos) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end;
    // "Database file #1: refs.bib" yields "refs.bib", looked up under source_root; absolute names
    // are skipped.
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string name = line.substr(colon + 2);
    while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
    if (name.empty() || name.front() == '/') continue;
    const auto changed = fs::last_write_time(source_root / name, ec);
    if (!ec && changed > written) return true;
  }
  return false;
}

}  // namespace

// The text is cut again after decoding because a replacement character can take more bytes than
// the broken byte it stands for.
std::vector<LogTail> log_tails(const fs::path& build_dir, std::string_view main_tex, const fs::path& source_root) {
  const std::string stem = file_stem(main_tex);
  std::vector<LogTail> out;
  for (const char* ext : {"log", "blg", "bbl"}) {
    std::string name = stem + "." + ext;
    auto raw = read_file_tail(build_dir / name, kTailBytes);
    if (!raw) continue;
    if (!source_root.empty() && std::string_view(ext) == "blg" && blg_outdated(build_dir / name, *raw, source_root))
      continue;
    // TeX wraps its log at a byte count and so splits characters: decode lossily.
    std::string text = tail(utf8_lossy(tail(*raw)));
    if (trim_unicode(text).empty()) continue;
    out.push_back({"\n\n===== " + name + " =====\n", std::move(text)});
  }
  return out;
}

std::string collect_log_tails(const fs::path& build_dir, std::string_view main_tex, const fs::path& source_root) {
  std::string out;
  for (const auto& t : log_tails(build_dir, main_tex, source_root)) out += t.heading + t.text;
  return out;
}

std::string join_within(std::string_view log, const std::vector<LogTail>& tails, size_t budget) {
  // Index 0 is the log itself, so tail i has its text and share at i + 1.
  std::vector<std::string_view> texts{log};
  size_t headings = 0;
  for (const auto& t : tails) {
    texts.push_back(t.text);
    headings += t.heading.size();
  }
  // Sizes are unsigned: headings longer than the budget must leave 0 for the texts, not a huge
  // wrapped number.
  size_t left = budget > headings ? budget - headings : 0;
  // Shortest first: a text under the fair share keeps all of it and leaves
  // the rest to the longer ones.
  std::vector<size_t> order(texts.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return texts[a].size() < texts[b].size(); });
  std::vector<size_t> share(texts.size(), 0);
  // With 100 bytes left and texts of 10, 60 and 80, the shares are 10 (fair 33), then 45 (90 / 2),
  // then the remaining 45. The divisor ends at 1, so the longest text may take all that is left.
  for (size_t k = 0; k < order.size(); ++k) {
    size_t fair = left / (order.size() - k);
    share[order[k]] = std::min(texts[order[k]].size(), fair);
    left -= share[order[k]];
  }
  std::string out(last_bytes(log, share[0]));
  for (size_t i = 0; i < tails.size(); ++i) {
    out += tails[i].heading;
    out += last_bytes(tails[i].text, share[i + 1]);
  }
  return out;
}

}  // namespace oskel::latex
