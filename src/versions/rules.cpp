/*
 * Turns text from git into plain values, classifies version messages, formats times and checks
 * hashes and paths, working from the arguments alone and keeping no state between calls. The
 * parsers walk the text with a moving start offset and copy what they return, so results outlive
 * the input. They differ on bad input: the log parser leaves absent fields empty, the raw diff
 * parser rejects the whole text, and the ref lookup moves on to the next line. One hash check
 * serves both the commit summary and the ref lookup, and one ".." test serves both path checks.
 */
#include "versions/rules.hpp"

#include <cstdio>
#include <ctime>

namespace oskel::versions {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// substr clamps the length, so a text shorter than the prefix compares unequal instead of being
// read past its end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Compares whole pieces between slashes: "a/../b" and "a/.." are caught, while "a..b" and "..."
// pass.
bool has_dotdot_piece(std::string_view path) {
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

std::string format_utc_minute(uint64_t seconds) {
  // Days to a proleptic Gregorian date: eras of 400 years start on 1 March.
  const uint64_t days = seconds / 86400;
  const uint64_t secs = seconds % 86400;
  // Moves day 0 from 1970-01-01 to 0000-03-01, so a leap day is the last day of its counted year.
  // 2000-02-29 is day 11016, which gives z = 730484, era 4 and doe 146096.
  const uint64_t z = days + 719468;
  const uint64_t era = z / 146097;
  const uint64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. For doe 146096 this is 145999 / 365 = 399;
  // without the last term it would be 400, a year beyond the era.
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  uint64_t year = yoe + era * 400;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day-of-year 365 gives mp 11, then day 365 - 337 + 1 = 29 and
  // month 2.
  const uint64_t mp = (5 * doy + 2) / 153;
  const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the counted year that began the March before, so 1999 becomes
  // 2000 in the example.
  if (month <= 2) ++year;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04llu-%02llu-%02llu %02llu:%02llu", static_cast<unsigned long long>(year),
                static_cast<unsigned long long>(month), static_cast<unsigned long long>(day),
                static_cast<unsigned long long>(secs / 3600), static_cast<unsigned long long>(secs % 3600 / 60));
  return buf;
}

bool is_no_changes_error(std::string_view text) {
  return ascii_lower(text).find("no changes since the last version") != std::string::npos;
}

std::string version_kind(std::string_view message) {
  if (starts_with(message, "Compiled successfully \xe2\x80\x94") || starts_with(message, "Compile OK \xe2\x80\x94"))
    return "compile";
  // These must match in full; a message that merely starts with "Auto-save" is a "change".
  if (message == "Auto-saved version" || message == "Auto-save") return "auto";
  return "change";
}

json VersionEntry::to_json() const {
  json j = json::object();
  j["date"] = date;
  j["hash"] = hash;
  j["kind"] = version_kind(message);
  j["message"] = message;
  j["shortHash"] = short_hash;
  return j;
}

std::vector<VersionEntry> parse_version_log(std::string_view text) {
  std::vector<VersionEntry> entries;
  auto take_line = [&](std::string_view line) {
    if (line.empty()) return;
    std::string fields[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
      // The fourth field takes the rest of the line, so a separator inside the message stays in
      // it.
      size_t sep = i < 3 ? line.find('\x1f', start) : std::string_view::npos;
      fields[i] = std::string(line.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
      if (sep == std::string_view::npos) break;
      start = sep + 1;
    }
    // The line holds hash, short hash, date, message, but the struct wants date, hash, message,
    // short hash. All are strings, so a wrong order would still compile.
    entries.push_back({fields[2], fields[0], fields[3], fields[1]});
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      take_line(text.substr(start));  // a final piece keeps its "\r"
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    take_line(line);
    start = nl + 1;
  }
  return entries;
}

bool is_no_commits_result(std::string_view stderr_text, std::string_view stdout_text) {
  // The newline keeps a phrase from forming across the seam between the two streams.
  std::string joined = ascii_lower(std::string(stderr_text) + "\n" + std::string(stdout_text));
  return joined.find("does not have any commits") != std::string::npos ||
         joined.find("bad default revision") != std::string::npos;
}

bool is_version_hash(std::string_view hash) {
  if (hash.size() < 6 || hash.size() > 40) return false;
  for (char c : hash)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::optional<std::string> clean_version_file_path(std::string_view path) {
  // Finds no character for "" and for "///" alike, so both are refused; "//a/b" becomes "a/b".
  size_t first = path.find_first_not_of('/');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = path.substr(first);
  if (has_dotdot_piece(rest)) return std::nullopt;
  return std::string(rest);
}

bool is_safe_restore_path(std::string_view rel) {
  // A leading slash is refused here, not stripped as in clean_version_file_path.
  if (rel.empty() || rel.front() == '/') return false;
  if (rel.find('\0') != std::string_view::npos) return false;
  return !has_dotdot_piece(rel);
}

std::optional<std::vector<RawChange>> parse_raw_z(std::string_view text) {
  std::vector<RawChange> out;
  size_t pos = 0;
  auto next_field = [&](std::string_view& field) {
    // A field counts only with its closing NUL, so output cut short yields nullopt, while an empty
    // text yields an empty list.
    size_t nul = text.find('\0', pos);
    if (nul == std::string_view::npos) return false;
    field = text.substr(pos, nul - pos);
    pos = nul + 1;
    return true;
  };
  while (pos < text.size()) {
    std::string_view meta, path;
    // ":<old mode> <new mode> <old id> <new id> <status>", then the path.
    if (!next_field(meta) || meta.size() < 2 || meta.front() != ':') return std::nullopt;
    if (!next_field(path)) return std::nullopt;
    RawChange change;
    std::string_view parts[5];
    size_t start = 1;
    for (int i = 0; i < 5; ++i) {
      size_t sp = i < 4 ? meta.find(' ', start) : std::string_view::npos;
      if (i < 4 && sp == std::string_view::npos) return std::nullopt;
      parts[i] = meta.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start);
      start = sp + 1;
    }
    if (parts[4].empty()) return std::nullopt;
    change.old_mode = parts[0];
    change.new_mode = parts[1];
    // Keeps the letter and drops any score after it: "M100" gives 'M'.
    change.status = parts[4].front();
    change.path = path;
    out.push_back(std::move(change));
  }
  return out;
}


std::optional<CommitSummary> parse_commit_summary(std::string_view out) {
  // First line: "[main (root-commit) 1a2b3c4] subject"; a branch name holds no space or ']'.
  size_t eol = out.find('\n');
  std::string_view first = out.substr(0, eol);
  if (first.empty() || first.front() != '[') return std::nullopt;
  size_t close = first.find("] ");
  if (close == std::string_view::npos) {
    // With an empty subject the line may end at the bracket, with no space after it.
    if (first.back() != ']') return std::nullopt;
    close = first.size() - 1;
  }
  std::string_view inside = first.substr(1, close - 1);
  // Searching from the right leaves "(root-commit)" on the branch side.
  size_t space = inside.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  CommitSummary summary;
  summary.short_hash = std::string(inside.substr(space + 1));
  if (!is_version_hash(summary.short_hash)) return std::nullopt;
  // For "[main 1a2b3c4]" close is 13 and the size 14, so the start is clamped from 15 to 14 and
  // the subject is empty.
  summary.subject = std::string(first.substr(std::min(close + 2, first.size())));
  // " 3 files changed, 10 insertions(+)" or " 1 file changed".
  for (size_t start = eol; start != std::string_view::npos && start < out.size();) {
    size_t next = out.find('\n', start + 1);
    std::string_view line = out.substr(start + 1, next == std::string_view::npos ? std::string_view::npos : next - start - 1);
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    size_t digits = i;
    // At most 12 digits are read, so n cannot overflow; a longer number then fails the text match
    // below.
    uint64_t n = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i - digits < 12) n = n * 10 + static_cast<uint64_t>(line[i++] - '0');
    if (i > digits && (starts_with(line.substr(i), " files changed") || starts_with(line.substr(i), " file changed"))) {
      summary.files_changed = n;
      return summary;
    }
    start = next;
  }
  return std::nullopt;
}

std::string packed_ref_hash(std::string_view packed, std::string_view ref) {
  size_t start = 0;
  while (start < packed.size()) {
    size_t nl = packed.find('\n', start);
    std::string_view line = packed.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    size_t space = line.find(' ');
    // Skips the "#" header and "^" peeled-tag lines. The found space proves the line is not empty,
    // which front() needs.
    if (space != std::string_view::npos && line.front() != '#' && line.front() != '^' && line.substr(space + 1) == ref &&
        is_version_hash(line.substr(0, space)))
      return std::string(line.substr(0, space));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return {};
}

GitTime git_time(int64_t seconds, long offset_seconds) {
  const char sign = offset_seconds < 0 ? '-' : '+';
  const long off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  const long hours = off / 3600, minutes = off / 60 % 60;
  // Adding the offset and then splitting as UTC gives the local clock. Seconds 0 with offset 19800
  // yields "0 +0530" and "1970-01-01T05:30:00+05:30".
  std::time_t local = static_cast<std::time_t>(seconds + offset_seconds);
  std::tm tm{};
  gmtime_r(&local, &tm);
  char raw[64], iso[64];
  std::snprintf(raw, sizeof raw, "%lld %c%02ld%02ld", static_cast<long long>(seconds), sign, hours, minutes);
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, hours, minutes);
  return {raw, iso};
}

}  // namespace oskel::versions
