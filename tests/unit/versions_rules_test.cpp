/*
 * Checks the rules that turn git's text output into typed values, and those that decide which
 * hashes, paths and messages are accepted. The tests pass literal text to the parsers and compare
 * the results, so they run no git command and need no repository. Refusal shows up as an empty
 * optional, an empty string or false, depending on the function. Several expectations pin exact
 * wording, order or counts, so a change to a rule must be matched here.
 */
#include "versions/rules.hpp"

#include <gtest/gtest.h>

#include "versions/git_runner.hpp"

namespace oskel::versions {
namespace {

TEST(VersionsRules, FormatsUtcMinute) {
  struct Case {
    uint64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00"},
      {59, "1970-01-01 00:00"},
      {951782430, "2000-02-29 00:00"},       // leap day, 30 s past
      {1714566896, "2024-05-01 12:34"},      // 12:34:56
      {253402300799, "9999-12-31 23:59"},    // last second of year 9999
      {253402300800, "10000-01-01 00:00"},   // the year widens
      {4107542400, "2100-03-01 00:00"},      // 2100 is no leap year
  };
  // Seconds are cut off, not rounded: 59 still prints 00:00, and 12:34:56 prints 12:34.
  for (const auto& c : cases) EXPECT_EQ(format_utc_minute(c.seconds), c.text) << c.seconds;
}

TEST(VersionsRules, ReadsTheCommitSummary) {
  struct Case {
    const char* out;
    bool ok;
    const char* short_hash;
    const char* subject;
    uint64_t files;
  } cases[] = {
      {"[master (root-commit) 1a2b3c4] First\n 3 files changed, 3 insertions(+)\n create mode 100644 a.tex\n", true,
       "1a2b3c4", "First", 3},
      {"[master 0123abcd] Edit ] [x]\n 1 file changed, 1 insertion(+), 1 deletion(-)\n", true, "0123abcd",
       "Edit ] [x]", 1},
      {"[main 89abcde] \n 12 files changed, 0 insertions(+), 0 deletions(-)\n", true, "89abcde", "", 12},
      {"[detached HEAD 89abcde] x\n 1 file changed\n", true, "89abcde", "x", 1},
      {"[master 1a2b3c4] no stat line\n", false, "", "", 0},
      {"On branch master\nnothing to commit, working tree clean\n", false, "", "", 0},
      {"[master zzzzzzz] not a hash\n 1 file changed\n", false, "", "", 0},
      {"", false, "", "", 0},
  };
  // The hash is the last word before the first "]", which lets "(root-commit)" and "detached HEAD"
  // stand in front of it. Later brackets belong to the subject, so "Edit ] [x]" stays whole. An
  // empty subject is accepted, but a missing stat line or a non-hex hash refuses the whole text.
  for (const auto& c : cases) {
    auto summary = parse_commit_summary(c.out);
    ASSERT_EQ(summary.has_value(), c.ok) << c.out;
    // Refused rows have no summary to read, so their remaining columns are only fillers.
    if (!summary) continue;
    EXPECT_EQ(summary->short_hash, c.short_hash) << c.out;
    EXPECT_EQ(summary->subject, c.subject) << c.out;
    EXPECT_EQ(summary->files_changed, c.files) << c.out;
  }
}

TEST(VersionsRules, FindsARefInPackedRefs) {
  const std::string a(40, 'a'), b(40, 'b');
  // The "^" line gives the peeled hash for the ref above it. It holds a while master holds b, so
  // confusing the two would fail the first check.
  const std::string packed = "# pack-refs with: peeled fully-peeled sorted \n" + a + " refs/heads/main\n" + b +
                             " refs/heads/master\n^" + a + "\n";
  EXPECT_EQ(packed_ref_hash(packed, "refs/heads/master"), b);
  EXPECT_EQ(packed_ref_hash(packed, "refs/heads/main"), a);
  // A mere prefix of a stored name must not match.
  EXPECT_EQ(packed_ref_hash(packed, "refs/heads/mast"), "");
  EXPECT_EQ(packed_ref_hash("", "refs/heads/master"), "");
}

TEST(VersionsRules, WritesCommitTimesAsGitDoes) {
  struct Case {
    int64_t seconds;
    long offset;
    const char* raw;
    const char* iso;
  } cases[] = {
      {0, 0, "0 +0000", "1970-01-01T00:00:00+00:00"},
      {1714566896, 7200, "1714566896 +0200", "2024-05-01T14:34:56+02:00"},
      {1714566896, -(5 * 3600 + 30 * 60), "1714566896 -0530", "2024-05-01T07:04:56-05:30"},
      {951782430, 3600, "951782430 +0100", "2000-02-29T01:00:30+01:00"},
  };
  // The offset moves the clock in iso but leaves the seconds in raw unchanged: 12:34:56 UTC with
  // 7200 becomes 14:34:56+02:00. The half-hour row checks that minutes survive a negative offset,
  // and zero is written as +00:00, not Z.
  for (const auto& c : cases) {
    GitTime t = git_time(c.seconds, c.offset);
    EXPECT_EQ(t.raw, c.raw);
    EXPECT_EQ(t.iso, c.iso);
  }
}

TEST(VersionsRules, ClassifiesMessages) {
  struct Case {
    const char* message;
    const char* kind;
  } cases[] = {
      {"Compiled successfully \xe2\x80\x94 main.tex", "compile"},
      {"Compiled successfully \xe2\x80\x94", "compile"},
      {"Compile OK \xe2\x80\x94 ch/1.tex", "compile"},
      {"Compiled successfully main.tex", "change"},
      {"Auto-save", "auto"},
      {"Auto-saved version", "auto"},
      {"Auto-saved version 2", "change"},
      {"auto-save", "change"},
      {"Version 2024-05-01 12:34", "change"},
      {"", "change"},
  };
  // A compile message is known by its opening words including the dash, with or without a file
  // name after it. The auto messages must match in full and in case, so "Auto-saved version 2"
  // counts as a change.
  for (const auto& c : cases) EXPECT_EQ(version_kind(c.message), c.kind) << c.message;
}

TEST(VersionsRules, ParsesLogLines) {
  // The literals are split after \x1f because a hex escape swallows every hex digit that follows,
  // such as the "2" of the date or the "F" of "First".
  std::string text =
      "h1\x1fs1\x1f" "2024-01-01T00:00:00+00:00\x1f" "First\r\n"
      "\n"
      "h2\x1fs2\x1f" "d2\x1fwith\x1f" "separator\n"
      "onlyhash\n"
      "h3\x1fs3\x1f" "d3\x1f" "Auto-save\r";
  auto entries = parse_version_log(text);
  // The blank line yields no entry, but the line with only a hash does.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].to_json().dump(),
            R"({"date":"2024-01-01T00:00:00+00:00","hash":"h1","kind":"change","message":"First","shortHash":"s1"})");
  // Only the first three separators split a line; later ones stay in the message.
  EXPECT_EQ(entries[1].message, "with\x1fseparator");
  EXPECT_EQ(entries[2].hash, "onlyhash");
  EXPECT_EQ(entries[2].message, "");
  EXPECT_EQ(entries[2].to_json()["kind"], "change");
  EXPECT_EQ(entries[3].message, "Auto-save\r");  // a final piece keeps its "\r"
  // The kept "\r" spoils the exact match with "Auto-save", so the kind falls back to change.
  EXPECT_EQ(entries[3].to_json()["kind"], "change");
  EXPECT_TRUE(parse_version_log("").empty());
}

TEST(VersionsRules, RecognisesGitWordings) {
  EXPECT_TRUE(is_no_commits_result("fatal: your current branch 'master' does not have any commits yet", ""));
  // The wording is found in either argument and in any letter case.
  EXPECT_TRUE(is_no_commits_result("", "fatal: Bad Default Revision 'HEAD'"));
  EXPECT_FALSE(is_no_commits_result("fatal: not a git repository", ""));
  EXPECT_TRUE(is_no_changes_error("No changes since the last version"));
  EXPECT_TRUE(is_no_changes_error("x: NO CHANGES SINCE THE LAST VERSION!"));
  EXPECT_FALSE(is_no_changes_error(""));
}

TEST(VersionsRules, ChecksHashesAndPaths) {
  for (const char* ok : {"abcdef", "ABCDEF0123", "0123456789abcdef0123456789abcdef01234567"})
    EXPECT_TRUE(is_version_hash(ok)) << ok;
  // The five-digit and 41-digit entries sit just outside the accepted range of 6 to 40.
  for (const char* bad : {"abcde", "abcdeg", "abc def", "", "0123456789abcdef0123456789abcdef012345678"})
    EXPECT_FALSE(is_version_hash(bad)) << bad;

  struct Case {
    const char* path;
    const char* cleaned;  // null: refused
  } cases[] = {
      {"/main.tex", "main.tex"}, {"///main.tex", "main.tex"}, {"a/..b", "a/..b"}, {"./main.tex", "./main.tex"},
      {"a//b", "a//b"},          {"a\\..\\b", "a\\..\\b"},    {"", nullptr},      {"///", nullptr},
      {"a/../b", nullptr},       {"..", nullptr},             {"a/..", nullptr},
  };
  // Leading slashes are stripped and the rest is left as it is. A ".." is refused only as a whole
  // segment between forward slashes, so "a/..b" and the backslash row pass.
  for (const auto& c : cases) {
    auto got = clean_version_file_path(c.path);
    if (c.cleaned) {
      ASSERT_TRUE(got) << c.path;
      EXPECT_EQ(*got, c.cleaned);
    } else {
      EXPECT_FALSE(got) << c.path;
    }
  }

  EXPECT_TRUE(is_safe_restore_path(" lead.tex"));
  EXPECT_TRUE(is_safe_restore_path("..x/y"));
  EXPECT_FALSE(is_safe_restore_path(""));
  // Unlike the cleaner above, this check refuses a leading slash instead of stripping it.
  EXPECT_FALSE(is_safe_restore_path("/etc/passwd"));
  EXPECT_FALSE(is_safe_restore_path("a/../../b"));
  // The length 3 keeps the NUL inside the string; without it the input would be just "a".
  EXPECT_FALSE(is_safe_restore_path(std::string("a\0b", 3)));
}

TEST(VersionsRules, ParsesRawZOutputExactly) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs that end each header and path; a plain literal would be cut at the
  // first one.
  std::string text = ":000000 100644 0000000 e69de29 A\0 lead.tex\0"s + ":000000 160000 0000000 1234567 A\0sub\0"s +
                     ":100644 000000 e69de29 0000000 D\0caf\xc3\xa9 \"q\".tex\0"s;
  auto parsed = parse_raw_z(text);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_EQ((*parsed)[0].path, " lead.tex");
  EXPECT_EQ((*parsed)[0].status, 'A');
  EXPECT_EQ((*parsed)[1].new_mode, "160000");
  EXPECT_EQ((*parsed)[2].path, "caf\xc3\xa9 \"q\".tex");
  EXPECT_EQ((*parsed)[2].status, 'D');
  // Empty input is a valid result with no records, which differs from a refusal.
  EXPECT_TRUE(parse_raw_z("")->empty());
  EXPECT_FALSE(parse_raw_z("not raw\0"));
  EXPECT_FALSE(parse_raw_z(":000000 100644 0000000 e69de29 A\0"s));  // path missing
}

TEST(VersionsRules, NamesShadowFoldersByTheRootText) {
  auto a = shadow_dir_for("/base", "/Users/a/Paper");
  auto b = shadow_dir_for("/base", "/Users/a/Paper/");
  // The root is hashed as written, so a trailing slash leads to another folder and callers must
  // keep one spelling.
  EXPECT_NE(a, b);
  EXPECT_EQ(a, shadow_dir_for("/base", "/Users/a/Paper"));
  EXPECT_EQ(a.parent_path(), "/base");
  auto name = a.filename().string();
  // Twelve hash bytes at two digits each give 24 characters.
  ASSERT_EQ(name.size(), 24u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
  // First 12 bytes of SHA-256("abc").
  EXPECT_EQ(shadow_dir_for("/b", "abc").filename(), "ba7816bf8f01cfea414140de");

  const auto& spec = history_pathspec();
  // Size and positions are pinned, so adding or moving a pattern means updating these numbers. The
  // "." selects the whole tree, from which the exclusions then take away.
  ASSERT_EQ(spec.size(), 50u);
  EXPECT_EQ(spec[0], ".");
  EXPECT_EQ(spec[1], ":(exclude).git");
  EXPECT_EQ(spec[49], ":(exclude)**/*.pdf");
}

}  // namespace
}  // namespace oskel::versions
