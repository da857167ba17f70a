/*
 * Converts and cleans text held as bytes: hex, base64, percent and UTF-8 coding, SHA-256, and the
 * making of ids and path segments. The Unicode-aware functions all step through their input with
 * next_code_point, which turns malformed bytes into U+FFFD instead of failing, so they accept any
 * bytes. sanitize_segment_within builds on the others: it filters characters, collapses spaces,
 * trims, then cuts to length. Nothing here keeps state between calls.
 */
#include "lib/text.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace oskel {

std::string hex_encode(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  return hex_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// Needs pos < s.size(), and moves pos by at least one byte, so callers' loops end. Malformed input
// skips just one byte, so the next byte is tried as a new start: E2 82 41 gives U+FFFD, U+FFFD,
// 'A'.
char32_t next_code_point(std::string_view s, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte sequence must reach.
  // Surrogates and values above 0x10FFFF are refused as well.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

// Does not check cp; callers here pass what next_code_point returned. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A malformed byte grows into the three bytes of U+FFFD, so the result can be longer than the
// input.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, next_code_point(bytes, pos));
  return out;
}

// Writes one '_' per code point, not per byte, so "é" gives a single one. Different texts can
// share an id: "a/b" and "a:b" both become "a_b".
std::string sanitize_id(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = next_code_point(text, pos);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_';
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out;
}

std::string segment_char_filter(std::string_view text) {
  // Bit i stands for the character 0x22 + i.
  constexpr uint64_t dropped = 0x35000101;
  // '/' is 0x2F, so bit 13 (0x2000), and '\' is 0x5C, so bit 58: these two become spaces, keeping
  // the words around them apart.
  constexpr uint64_t to_space = 0x400000000002000;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = next_code_point(text, pos);
    // '|' is 0x7C, beyond the reach of a 64-bit mask starting at 0x22, so it is tested here. Tabs
    // and newlines are dropped, not turned into spaces: "a", tab, "b" gives "ab".
    if (c < 0x20 || c == '|') continue;
    if (c >= 0x22 && c <= 0x5C) {
      uint64_t bit = uint64_t{1} << (c - 0x22);
      if (dropped & bit) continue;
      if (to_space & bit) {
        out.push_back(' ');
        continue;
      }
    }
    append_utf8(out, c);
  }
  return out;
}

// Returns the 32 raw bytes, which may include NUL; pass them to hex_encode for printable text.
std::string sha256(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string base64_encode(std::string_view bytes) {
  // Four characters for each started group of three bytes: 4 bytes give 8. EVP_EncodeBlock also
  // writes a NUL after its output, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// When this returns false after the length check, out has already been overwritten.
bool base64_decode(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  out.assign(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as zero bytes, so the surplus is cut off here: "TWE=" yields n
  // = 3 and pad = 1, leaving the two bytes "Ma".
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The result is a view into text and lives no longer than it. Text of spaces alone gives an empty
// view.
std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t pos = begin;
    if (!is_unicode_space(next_code_point(text, pos))) break;
    begin = pos;
  }
  size_t end = begin;
  // Walk forward, remembering where the last non-space character ended.
  for (size_t pos = begin; pos < text.size();) {
    char32_t c = next_code_point(text, pos);
    if (!is_unicode_space(c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

// max_chars counts code points and both limits apply. "..a/ b. " is filtered to "..a  b. ",
// collapsed and trimmed to "..a b.", and ends as "a b". The result can be empty.
std::string sanitize_segment_within(std::string_view name, size_t max_chars, size_t max_bytes) {
  std::string filtered = segment_char_filter(name);
  std::string collapsed;
  bool in_space = false;
  for (size_t pos = 0; pos < filtered.size();) {
    size_t start = pos;
    char32_t c = next_code_point(filtered, pos);
    if (is_unicode_space(c)) {
      if (!in_space) collapsed.push_back(' ');
      in_space = true;
      continue;
    }
    in_space = false;
    collapsed.append(filtered, start, pos - start);
  }
  std::string_view s = trim_unicode(collapsed);
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  size_t cut = 0;
  for (size_t count = 0; cut < s.size() && count < max_chars; ++count) {
    size_t next = cut;
    next_code_point(s, next);
    // Stops before a code point that would not fit whole: with max_bytes 4, "aéé" is cut after 3
    // bytes, since the second é would reach 5.
    if (next > max_bytes) break;
    cut = next;
  }
  s = s.substr(0, cut);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  // Removing leading dots can uncover a space, as in ". a"; this last trim takes it away.
  return std::string(trim_unicode(s));
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Decodes once, so "%2541" gives "%41". A '%' without two hex digits after it stays as it is, and
// '+' is not turned into a space. The result may hold any bytes, including NUL or invalid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int hi = -1, lo = -1;
    if (text[i] == '%' && i + 2 < text.size() && (hi = hex_digit(text[i + 1])) >= 0 &&
        (lo = hex_digit(text[i + 2])) >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace oskel
