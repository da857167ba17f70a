#include "latex/makefile_deps.hpp"

#include <set>

#include "latex/compiler_setup.hpp"
#include "lib/text.hpp"
#include "project/path_rules.hpp"

namespace oskel::latex {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

std::vector<std::string> parse_makefile_dependency_paths(const fs::path& root, std::string_view text) {
  std::string joined = replace_all(std::string(text), "\\\r\n", " ");
  joined = replace_all(std::move(joined), "\\\n", " ");

  size_t colon = std::string::npos;
  for (size_t i = 0; i < joined.size(); ++i) {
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
    fs::path full = word.front() == '/' ? normalize_lexically(fs::path(word)) : normalize_lexically(root / word);
    // Empty for the root itself and for anything outside it.
    std::string rel = relative_to_root(root, full);
    if (!rel.empty()) paths.insert(std::move(rel));
  }
  return {paths.begin(), paths.end()};
}

}  // namespace oskel::latex
