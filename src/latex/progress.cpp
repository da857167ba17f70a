/*
 * Turns one line of compiler output into at most one window event: the text after a fixed prefix
 * is cut at its first space, and a counter shared by copies of the sink numbers it.
 */
#include "latex/progress.hpp"

#include "core/app.hpp"
#include "lib/text.hpp"
#include "project/path_rules.hpp"

namespace oskel::latex {

namespace {
constexpr std::string_view kPrefix = "note: downloading ";
}

std::string ProgressSink::downloaded_file(std::string_view line) {
  if (line.size() < kPrefix.size() || line.substr(0, kPrefix.size()) != kPrefix) return {};
  std::string_view rest = line.substr(kPrefix.size());
  size_t pos = 0;
  size_t start = std::string_view::npos;
  while (pos < rest.size()) {
    // `next_code_point` advances `pos`, so the character's start is kept for the cut: "note:
    // downloading a.sty 3" gives "a.sty".
    size_t at = pos;
    char32_t c = next_code_point(rest, pos);
    if (is_unicode_space(c)) {
      if (start != std::string_view::npos) return std::string(rest.substr(start, at - start));
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  return start == std::string_view::npos ? std::string() : std::string(rest.substr(start));
}

void ProgressSink::scan(std::string_view line) const {
  std::string file = downloaded_file(line);
  if (file.empty()) return;
  // fetch_add returns the old count, so the first file is number 1.
  uint32_t n = downloaded_->fetch_add(1, std::memory_order_seq_cst) + 1;
  ordered_json payload;
  payload["downloaded"] = n;
  payload["file"] = file;
  try {
    // The declared order (downloaded, file) is also byte order.
    app_->emit_to(window_, kCompileProgressEvent, json(payload));
  } catch (...) {
  }
}

}  // namespace oskel::latex
