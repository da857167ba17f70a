/*
 * Turns a compiler's dependency record, either a make rule or a recorder file, into sorted
 * root-relative paths without duplicates. Both parsers resolve each name through the same helper,
 * which yields an empty string for names outside the root, and these are dropped. The make rule is
 * first flattened to plain text and then split into words; the recorder file is read line by line,
 * and files the run also wrote are taken out at the end.
 */
#include "latex/makefile_deps.hpp"

#include <set>

#include "latex/compiler_setup.hpp"
#include "lib/text.hpp"
#include "project/path_rules.hpp"

namespace oskel::latex {

namespace fs = std::filesystem;

namespace {

// `from` must not be empty, since an empty match would never move `pos` on. Inserted text is not
// searched again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(text, pos);
  return out;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool escaped = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = pos;
    char32_t c = next_code_point(text, pos);
    std::string_view raw = text.substr(at, pos - at);
    if (escaped) {
      word += raw;
      escaped = false;
    } else if (c == U'\\') {
      escaped = true;
    } else if (is_unicode_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += raw;
    }
  }
  if (escaped) {
    word += '\\';
    words.push_back(std::move(word));
  } else if (!word.empty()) {
    words.push_back(std::move(word));
  }
  return words;
}

// Comment lines (latexmk frames its rule with "#===..." lines, whose colons
// would otherwise end the target part).
std::string without_comment_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t end = text.find('\n');
    // The line keeps its newline, which the later joining of continued lines needs to match.
    std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line[first] == '#') continue;
    out += line;
  }
  return out;
}

// Root-relative, "/"-separated; empty for the root itself and anything outside it.
std::string inside_root(const fs::path& root, const fs::path& base, std::string_view name) {
  // With root /p and base /p/sub, "../a.tex" becomes /p/a.tex and so "a.tex".
  fs::path full = !name.empty() && name.front() == '/' ? normalize_lexically(fs::path(name)) : normalize_lexically(base / name);
  return relative_to_root(root, full);
}

}  // namespace

std::vector<std::string> parse_makefile_dependency_paths(const fs::path& root, std::string_view text) {
  // Comments go while each line still has its own start; after joining, one behind a continuation
  // would sit mid-line. Joining must precede the split, where the backslash would otherwise pull
  // the newline into a name.
  std::string joined = replace_all(without_comment_lines(text), "\\\r\n", " ");
  joined = replace_all(std::move(joined), "\\\n", " ");

  size_t colon = std::string::npos;
  for (size_t i = 0; i < joined.size(); ++i) {
    // Skips the escaped character, so in "a\:b.pdf: main.tex" the second colon ends the target.
    if (joined[i] == '\\') {
      ++i;
      continue;
    }
    if (joined[i] == ':') {
      colon = i;
      break;
    }
  }
  if (colon == std::string::npos) return {};

  std::set<std::string> paths;
  for (const std::string& word : split_words(std::string_view(joined).substr(colon + 1))) {
    std::string rel = inside_root(root, root, word);
    if (!rel.empty()) paths.insert(std::move(rel));
  }
  return {paths.begin(), paths.end()};
}

std::vector<std::string> parse_recorder_dependency_paths(const fs::path& root, std::string_view text) {
  // Collected apart and compared only after the last line, because a file's OUTPUT line may follow
  // its INPUT line.
  std::set<std::string> read, written;
  // Relative names count from the root until a PWD line names another folder.
  fs::path pwd = root;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("PWD ")) {
      pwd = fs::path(line.substr(4));
    } else if (line.starts_with("INPUT ") || line.starts_with("OUTPUT ")) {
      bool input = line.front() == 'I';
      std::string rel = inside_root(root, pwd, line.substr(input ? 6 : 7));
      if (!rel.empty()) (input ? read : written).insert(std::move(rel));
    }
  }
  std::vector<std::string> out;
  // What the run wrote itself is its product, not a source.
  for (auto& path : read)
    if (!written.contains(path)) out.push_back(path);
  return out;
}

}  // namespace oskel::latex
