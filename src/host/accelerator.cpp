/*
 * Turns a menu shortcut text into modifier flags plus one keysym name. parse_accelerator splits
 * the text at each '+', lets apply_modifier take the tokens before the last, and hands the last to
 * key_name. Any token that neither accepts in its place makes the whole text invalid, so a caller
 * never sees a half-filled result.
 */
#include "host/accelerator.hpp"

#include <array>
#include <utility>
#include <vector>

namespace oskel::menu {

namespace {

std::string lower(std::string_view s) {
  // Folds ASCII letters only, so the result does not depend on the locale.
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Keys that have a name of more than one character, by lower-case token.
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kNamedKeys{{
    {"plus", "plus"},         {"space", "space"},       {"tab", "Tab"},           {"enter", "Return"},
    {"return", "Return"},     {"esc", "Escape"},        {"escape", "Escape"},     {"backspace", "BackSpace"},
    {"delete", "Delete"},     {"del", "Delete"},        {"insert", "Insert"},     {"home", "Home"},
    {"end", "End"},           {"pageup", "Page_Up"},    {"pagedown", "Page_Down"}, {"up", "Up"},
    {"down", "Down"},         {"left", "Left"},         {"right", "Right"},       {"arrowup", "Up"},
    {"arrowdown", "Down"},    {"arrowleft", "Left"},    {"arrowright", "Right"},  {"comma", "comma"},
    {"period", "period"},     {"minus", "minus"},       {"equal", "equal"},       {"slash", "slash"},
    {"backslash", "backslash"}, {"semicolon", "semicolon"}, {"quote", "apostrophe"}, {"backquote", "grave"},
}};

// '+' has no entry because the parser splits on it; that key is reached through the name "plus".
constexpr std::array<std::pair<char, std::string_view>, 11> kPunctuation{{
    {',', "comma"},
    {'.', "period"},
    {'/', "slash"},
    {'\\', "backslash"},
    {';', "semicolon"},
    {'\'', "apostrophe"},
    {'[', "bracketleft"},
    {']', "bracketright"},
    {'`', "grave"},
    {'-', "minus"},
    {'=', "equal"},
}};

std::optional<std::string> key_name(std::string_view token) {
  // Single characters are settled here, so "f" is the letter and cannot be taken for a function
  // key below.
  if (token.size() == 1) {
    char c = token[0];
    if (c >= 'a' && c <= 'z') return std::string(1, c);
    if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c - 'A' + 'a'));
    if (c >= '0' && c <= '9') return std::string(1, c);
    for (const auto& [ch, name] : kPunctuation)
      if (ch == c) return std::string(name);
    return std::nullopt;
  }
  std::string t = lower(token);
  // Function keys F1 to F24: "f11" gives n = 11 and returns "F11". No name in kNamedKeys starts
  // with 'f', so returning early hides none of them.
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      n = n * 10 + (t[i] - '0');
    }
    // The check on t[1] refuses a leading zero, as in "F05", which would otherwise pass as 5.
    if (n >= 1 && n <= 24 && t[1] != '0') return "F" + std::to_string(n);
    return std::nullopt;
  }
  for (const auto& [name, keysym] : kNamedKeys)
    if (name == t) return std::string(keysym);
  return std::nullopt;
}

// Applies a modifier token; false when the token is not a modifier.
bool apply_modifier(std::string_view token, Accelerator& acc) {
  // "CmdOrCtrl" sets ctrl but plain "Cmd" sets super, so "CmdOrCtrl+B" and "Cmd+B" are different
  // accelerators.
  std::string t = lower(token);
  if (t == "cmdorctrl" || t == "commandorcontrol" || t == "ctrl" || t == "control") {
    acc.ctrl = true;
  } else if (t == "alt" || t == "option") {
    acc.alt = true;
  } else if (t == "shift") {
    acc.shift = true;
  } else if (t == "cmd" || t == "command" || t == "super" || t == "meta") {
    acc.super = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      // After a trailing '+', start equals the text's length and substr gives an empty token,
      // which is how "Ctrl+" comes to be refused below.
      tokens.push_back(text.substr(start));
      break;
    }
    tokens.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  // "Ctrl++" names the plus key: the split leaves two empty tokens at the end.
  if (tokens.size() >= 3 && tokens.back().empty() && tokens[tokens.size() - 2].empty()) {
    // "Ctrl", "", "" becomes "Ctrl", "Plus". The tokens are views, and a string literal lives long
    // enough to be one.
    tokens.pop_back();
    tokens.back() = "Plus";
  }
  Accelerator acc;
  bool have_key = false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string_view token = tokens[i];
    if (token.empty()) return std::nullopt;
    // A modifier's name is also a key only when it stands last ("Alt" alone is no accelerator).
    if (i + 1 < tokens.size() && apply_modifier(token, acc)) continue;
    // A token before the last that is no modifier ends here, so "A+B" fails at "A". A repeated
    // modifier passes, as it only sets its flag again.
    if (have_key || i + 1 < tokens.size()) return std::nullopt;
    auto key = key_name(token);
    if (!key) return std::nullopt;
    acc.key = std::move(*key);
    have_key = true;
  }
  if (!have_key) return std::nullopt;
  return acc;
}

}  // namespace oskel::menu
