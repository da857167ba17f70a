#pragma once
// Small pure text helpers shared by every subsystem.
#include <span>
#include <string>
#include <string_view>

namespace oskel {

/// Lower-case hexadecimal, two digits per byte.
std::string hex_encode(std::span<const unsigned char> bytes);
std::string hex_encode(std::string_view bytes);

/// Every character outside ASCII letters, digits, "-", "." and "_" becomes one "_".
std::string sanitize_id(std::string_view text);

/// The character filter path-segment rules start from: control characters and
/// `"*:<>?|` are dropped, "/" and "\" become a space, everything else is kept.
std::string segment_char_filter(std::string_view text);

/// Unicode White_Space.
bool is_unicode_space(char32_t c);
/// Removes Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);

/// The most bytes one path segment (a file or folder name) may hold.
inline constexpr size_t kMaxSegmentBytes = 255;

/// A user-typed name made into one safe path segment (possibly empty):
/// filtered, white space collapsed, leading dots removed, at most
/// `max_chars` characters and `max_bytes` bytes (cut on a character
/// boundary), no trailing dots or spaces.
std::string sanitize_segment_within(std::string_view name, size_t max_chars, size_t max_bytes);

/// Decodes one UTF-8 scalar at `pos`, advancing it. Invalid sequences yield
/// U+FFFD and consume one byte, so callers always make progress.
char32_t next_code_point(std::string_view text, size_t& pos);

/// Appends the UTF-8 encoding of `cp`.
void append_utf8(std::string& out, char32_t cp);

/// Replaces invalid UTF-8 with U+FFFD (lossy conversion of child output).
std::string utf8_lossy(std::string_view bytes);

/// "%XX" sequences (either case) become their byte; a "%" not followed by
/// two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

/// SHA-256 of the bytes, as raw 32 bytes.
std::string sha256(std::string_view bytes);

/// Standard, padded Base64.
std::string base64_encode(std::string_view bytes);
/// Returns false on malformed input.
bool base64_decode(std::string_view text, std::string& out);

}  // namespace oskel
