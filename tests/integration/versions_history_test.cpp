// Saving, listing and reading versions with the real git.
#include <functional>
#include <regex>

#include "versions/rules.hpp"
#include "versions_support.hpp"

namespace oskel::testing {
namespace {

using versions::kGitMissing;

// Adds nothing to the shared fixture and only gives these tests their own suite name. GoogleTest
// builds a new fixture object for each test, so a test has to make the versions it reads.
class VersionsHistory : public VersionsFixture {};

// Walks one history from nothing to five versions. The steps depend on each other: a save needs a
// change on disk since the one before, or it answers with a message instead of a version.
TEST_F(VersionsHistory, SavesListsAndClassifiesVersions) {
  EXPECT_EQ(versions(), json::array());  // no history yet
  write_file(root / "main.tex", "\\documentclass{article}\n");
  // This file exists to be deleted before the second save, so that a deletion is counted as well
  // as an edit.
  write_file(root / "old.tex", "old\n");

  // The blanks and the tab around the label must be gone from the stored message.
  json first = save("  First draft \t");
  EXPECT_EQ(first["filesChanged"], 2);
  EXPECT_EQ(first["version"]["message"], "First draft");
  EXPECT_EQ(first["version"]["kind"], "change");
  // Forty hex digits are a full SHA-1 name, so the reply must not carry git's abbreviated hash.
  EXPECT_EQ(first["version"]["hash"].get<std::string>().size(), 40u);
  // The history folder records which root it belongs to, as the path followed by a newline.
  EXPECT_EQ(read_file(shadow() / "oskel-root.txt"), root_text + "\n");

  Reply again = app.call("project_save_version", {{"root", root_text}});
  EXPECT_EQ(again.body, "No changes since the last version");

  // Build output, logs, PDFs and dependency folders never make a version.
  for (const char* rel : {"main.pdf", "main.log", "build/x.tex", "a/b/dist/y.tex", "node_modules/m.js",
                          "deep/__pycache__/c.pyc", ".env", "sub/.env.local", "main.synctex.gz"})
    write_file(root / rel, "generated");
  // A null label is accepted like a missing one. The files just written are all excluded, so the
  // tree still equals the first version.
  EXPECT_EQ(app.call("project_save_version", {{"root", root_text}, {"label", nullptr}}).body,
            "No changes since the last version");

  // One deletion and one edit make the two changed files expected below.
  fs::remove(root / "old.tex");
  write_file(root / "main.tex", "\\documentclass{article}\n% edited\n");
  // A label of blanks only counts as none, and the message becomes "Version" with the local-style
  // date and minute.
  json second = save("   ");
  EXPECT_EQ(second["filesChanged"], 2);
  EXPECT_TRUE(std::regex_match(second["version"]["message"].get<std::string>(),
                               std::regex("Version \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}")))
      << second;

  write_file(root / "main.tex", "auto\n");
  // The kind follows from the message: this label gives "auto", the "Compiled successfully" one
  // gives "compile", and free text such as "First draft" gives "change".
  EXPECT_EQ(save("Auto-saved version")["version"]["kind"], "auto");
  write_file(root / "main.tex", "compiled\n");
  EXPECT_EQ(save("Compiled successfully \xe2\x80\x94 main.tex")["version"]["kind"], "compile");
  write_file(root / "main.tex", "caf\xc3\xa9\n");
  // Accents, a dash outside ASCII and double quotes must come through git's output and the JSON
  // reply unaltered.
  save("Caf\xc3\xa9 \xe2\x80\x94 \"quoted\"");

  // Newest first: index 0 is the quoted label just saved and index 4 is "First draft". The two
  // refused saves have left no entry.
  json list = versions();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0]["message"], "Caf\xc3\xa9 \xe2\x80\x94 \"quoted\"");
  EXPECT_EQ(list[4]["message"], "First draft");
  EXPECT_EQ(list[4]["hash"], first["version"]["hash"]);
  EXPECT_EQ(list[0].dump().substr(0, 9), R"({"date":")");  // keys byte-sorted
  // regex_match must cover the whole string, so fractions of a second or a trailing Z in place of
  // the numeric offset would fail.
  EXPECT_TRUE(std::regex_match(list[0]["date"].get<std::string>(),
                               std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d")));
}

// The save reply is read from the commit's own summary; it must name the
// version exactly as the history lists it, whatever the save looked like.
TEST_F(VersionsHistory, TheSaveReplyNamesTheVersionAsTheListDoes) {
  // The cases run in order on one history, and a change starts from what the earlier ones left:
  // the rename needs the b.tex of the first case. Reordering them changes the expected counts.
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* label;
    uint64_t files;
  } cases[] = {
      {"first save of three files",
       [&] {
         write_file(root / "main.tex", "a\n");
         write_file(root / "b.tex", "b\n");
         write_file(root / "sec/c.tex", "c\n");
       },
       "First", 3},
      {"one edit", [&] { write_file(root / "main.tex", "a2\n"); }, "Edit", 1},
      {"a rename counts once", [&] { fs::rename(root / "b.tex", root / "renamed.tex"); }, "Rename", 1},
      {"a label of two paragraphs keeps its first line as the subject",
       [&] { write_file(root / "main.tex", "a3\n"); }, "Subject line ] [x]\n\nBody text", 1},
      {"a brace in the label", [&] { write_file(root / "main.tex", "a4\n"); }, "[draft] Caf\xc3\xa9", 1},
      {"the branch packed away by git's upkeep",
       [&] {
         // Moves the branch from its loose file under refs/heads into packed-refs. The next two
         // checks prove that the loose file is gone and that packed_ref_hash finds the same hash
         // as the list.
         sh("git --git-dir '" + shadow().string() + "' pack-refs --all --prune");
         EXPECT_FALSE(fs::exists(shadow() / "refs/heads/master"));
         EXPECT_EQ(versions::packed_ref_hash(read_file(shadow() / "packed-refs"), "refs/heads/master"),
                   versions()[0]["hash"]);
         // The edit follows the packing, so this save starts while the branch is found in
         // packed-refs only.
         write_file(root / "main.tex", "a5\n");
       },
       "After packing", 1},
      {"an empty file added and a mode change",
       [&] {
         // Neither an empty file nor a mode change adds or removes a line, so the expected 2 can
         // only come from counting files, not lines.
         write_file(root / "empty.tex", "");
         // The owner's execute bit is the part of the permissions git records; the content stays
         // the same.
         fs::permissions(root / "main.tex", fs::perms::owner_exec, fs::perm_options::add);
       },
       "Modes", 2},
  };
  for (const auto& c : cases) {
    c.change();
    json saved = save(c.label);
    json list = versions();
    // Stops here on an empty list, as the next check reads its first entry.
    ASSERT_FALSE(list.empty()) << c.name;
    // Compares the whole object, so every field of the reply must equal the listed one, not just
    // the hash.
    EXPECT_EQ(saved["version"], list[0]) << c.name;
    EXPECT_EQ(saved["filesChanged"], c.files) << c.name;
  }
  // Of seven saves the newest is at index 0, so the fourth case is at index 3. Its brackets
  // resemble those git's commit summary puts around branch and hash, and the subject must still be
  // read whole.
  EXPECT_EQ(versions()[3]["message"], "Subject line ] [x]");
}

TEST_F(VersionsHistory, ListsTheNewestFifty) {
  for (int i = 0; i < 55; ++i) {
    // The content differs in each round, since an unchanged file would make no version.
    write_file(root / "n.tex", std::to_string(i));
    save("v" + std::to_string(i));
  }
  json list = versions();
  // Of v0 to v54 the newest fifty remain: v54 is at index 0 and v5 at index 49, while v0 to v4
  // drop off.
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[0]["message"], "v54");
  EXPECT_EQ(list[49]["message"], "v5");
}

TEST_F(VersionsHistory, ReadsDiffsAndFilesOfAVersion) {
  write_file(root / "main.tex", "one\n");
  // The explicit length of 3 keeps the leading zero byte, which would otherwise end the string at
  // once. That byte is also what makes git treat the file as binary in v1's diff.
  write_file(root / "img.bin", std::string("\0\1\2", 3));
  std::string v1 = save("v1")["version"]["hash"];
  write_file(root / "main.tex", "one\ntwo\n");
  // A name with a space and one with an accent are added together, because git prints them
  // differently in diff headers.
  write_file(root / "ch/new file.tex", "new\n");
  write_file(root / "caf\xc3\xa9.tex", "quoted name\n");
  std::string v2 = save("v2")["version"]["hash"];

  Reply diff = call("project_version_diff", {{"hash", v2}});
  ASSERT_FALSE(diff.is_error()) << diff.body;
  std::string text = json::parse(diff.body);
  // The summary line for main.tex shows one added line, "two", as the count 1 and a single plus
  // sign.
  EXPECT_TRUE(std::regex_search(text, std::regex(" main.tex +\\| 1 \\+\n"))) << text;
  EXPECT_NE(text.find("diff --git a/main.tex b/main.tex"), std::string::npos) << text;
  EXPECT_NE(text.find("diff --git a/ch/new file.tex b/ch/new file.tex\nnew file mode 100644\n"), std::string::npos)
      << text;
  // Git quotes names with bytes outside ASCII and writes those bytes in octal: C3 is 303 and A9 is
  // 251. The name with a space above stays unquoted.
  EXPECT_NE(text.find("diff --git \"a/caf\\303\\251.tex\" \"b/caf\\303\\251.tex\""), std::string::npos) << text;
  EXPECT_NE(text.find("@@ -1 +1,2 @@"), std::string::npos) << text;
  // No colour codes and no commit header may be mixed into the text.
  EXPECT_EQ(text.find("\x1b["), std::string::npos);
  EXPECT_EQ(text.find("commit "), std::string::npos);
  // The first version has no parent, so its files are shown as new, coming from /dev/null.
  std::string first = json::parse(call("project_version_diff", {{"hash", v1}}).body);
  EXPECT_NE(first.find("Binary files /dev/null and b/img.bin differ"), std::string::npos) << first;

  // Leading slashes are dropped from the path, so this reads main.tex at the top of the version.
  EXPECT_EQ(json::parse(call("project_version_file", {{"hash", v2}, {"path", "///main.tex"}}).body), "one\ntwo\n");
  // Six digits are enough to name a version; five are refused in the order test below.
  EXPECT_EQ(json::parse(call("project_version_file", {{"hash", v1.substr(0, 6)}, {"path", "main.tex"}}).body), "one\n");
  // Reads from the parent: v2's parent is v1, where main.tex was still one line.
  EXPECT_EQ(json::parse(call("project_version_file_before", {{"hash", v2}, {"path", "main.tex"}}).body), "one\n");
  // No parent, or a file new in the version: empty text, not an error.
  EXPECT_EQ(json::parse(call("project_version_file_before", {{"hash", v1}, {"path", "main.tex"}}).body), "");
  EXPECT_EQ(json::parse(call("project_version_file_before", {{"hash", v2}, {"path", "ch/new file.tex"}}).body), "");
  // Hashes are accepted in capitals too.
  std::string upper = v2;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_EQ(json::parse(call("project_version_file", {{"hash", upper}, {"path", "main.tex"}}).body), "one\ntwo\n");

  Reply missing = call("project_version_file", {{"hash", v2}, {"path", "nope.tex"}});
  ASSERT_TRUE(missing.is_error());
  EXPECT_NE(missing.body.find("nope.tex"), std::string::npos) << missing.body;
  // Well formed but naming no version, so it passes the format check and the error has to quote
  // it.
  Reply unknown = call("project_version_diff", {{"hash", "abcdef"}});
  ASSERT_TRUE(unknown.is_error());
  EXPECT_NE(unknown.body.find("abcdef"), std::string::npos) << unknown.body;
}

TEST_F(VersionsHistory, RefusesInTheDocumentedOrder) {
  // A folder that exists but was not opened. Arguments with two faults show which check comes
  // first: a closed root with the hash "xyz" reports the root. After the root come the hash, then
  // the path, then whether a history exists.
  TempDir other;
  std::string closed = other.path().string();
  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"project_version_diff", {{"root", closed}, {"hash", "xyz"}}, "project root is not open"},
      {"project_list_versions", {{"root", closed}}, "project root is not open"},
      {"project_save_version", {{"root", closed}}, "project root is not open"},
      {"project_restore_version", {{"root", closed}, {"hash", "xyz"}}, "project root is not open"},
      {"project_version_diff", {{"root", root_text}, {"hash", "abcde"}}, "invalid version hash"},
      {"project_restore_version", {{"root", root_text}, {"hash", "abcdefg0123456789abcdef0123456789abcdef01"}},
       "invalid version hash"},
      {"project_version_file", {{"root", root_text}, {"hash", "abcdef"}, {"path", "a/../b"}}, "invalid file path"},
      {"project_version_file_before", {{"root", root_text}, {"hash", "abcdef"}, {"path", "//"}}, "invalid file path"},
      {"project_version_file", {{"root", root_text}, {"hash", "abcdef"}, {"path", "a"}},
       "no version history for this folder"},
      {"project_version_diff", {{"root", root_text}, {"hash", "abcdef"}}, "no version history for this folder"},
      {"project_restore_version", {{"root", root_text}, {"hash", "abcdef"}}, "no version history for this folder"},
  };
  // Must run before the first save below, because the last three cases expect a root without a
  // history.
  for (const auto& c : cases) {
    Reply r = app.call(c.command, c.args);
    EXPECT_TRUE(r.is_error()) << c.command;
    EXPECT_EQ(r.body, c.error) << c.command << " " << c.args;
  }
  // Every form of the root names the one folder, and so the one history.
  write_file(root / "a.tex", "a");
  json saved = save("v1");
  for (const auto& form : {root_text + "/", root_text + "/.", root.parent_path().string() + "//" + root.filename().string()})
    EXPECT_EQ(app.value("project_list_versions", {{"root", form}}), json::array({saved["version"]})) << form;
  EXPECT_TRUE(app.app().state<ProjectRoots>());
  // Neither the save, the listings nor the refusals emit an event.
  EXPECT_TRUE(app.host().events().empty());
}

TEST_F(VersionsHistory, ReportsMissingGitAndMissingFolderApart) {
  write_file(root / "a.tex", "a");
  std::string v1 = save("v1")["version"]["hash"];

  TempDir empty;
  // PATH now leads to an empty folder, so no git is found. The optional lets the override end in
  // mid-test, before the later calls that need git again.
  std::optional<ScopedEnv> no_git(std::in_place, "PATH", empty.path().string());
  write_file(root / "a.tex", "b");
  EXPECT_EQ(app.call("project_save_version", {{"root", root_text}}).body, kGitMissing);
  EXPECT_EQ(app.call("project_list_versions", {{"root", root_text}}).body, kGitMissing);
  EXPECT_EQ(call("project_version_file_before", {{"hash", v1}, {"path", "a.tex"}}).body, kGitMissing);
  EXPECT_EQ(call("project_restore_version", {{"hash", v1}}).body, kGitMissing);
  // Without a history nothing needs git.
  TempDir fresh;
  open_root(fresh.path());
  EXPECT_EQ(app.value("project_list_versions", {{"root", fs::canonical(fresh.path()).string()}}), json::array());
  no_git.reset();

  // Git is back and the folder is gone, so the error must name the folder rather than git.
  fs::rename(root, work / "Moved");
  Reply gone = app.call("project_save_version", {{"root", root_text}});
  EXPECT_EQ(gone.body, "manuscript folder not found: " + root_text);
  fs::rename(work / "Moved", root);
  // The one changed file is the edit from "a" to "b" that could not be saved while git was
  // missing.
  EXPECT_EQ(save("back")["filesChanged"], 1);
}

TEST_F(VersionsHistory, AStaleIndexLockDoesNotBreakLaterSaves) {
  write_file(root / "a.tex", "a");
  save("v1");
  write_file(shadow() / "index.lock", "");  // as a killed git run leaves it
  write_file(root / "a.tex", "b");
  // Git refuses to write the index while index.lock exists, so this save succeeds only if the
  // leftover is cleared first.
  EXPECT_EQ(save("v2")["filesChanged"], 1);
  EXPECT_FALSE(fs::exists(shadow() / "index.lock"));
}

TEST_F(VersionsHistory, AFirstSaveOfOnlyExcludedFilesLeavesAnEmptyHistory) {
  write_file(root / "main.pdf", "%PDF");
  EXPECT_EQ(app.call("project_save_version", {{"root", root_text}}).body, "No changes since the last version");
  // The repository was created although no commit followed, and listing it must give an empty
  // array rather than git's error about a branch without commits.
  EXPECT_TRUE(fs::exists(shadow() / "HEAD"));
  EXPECT_EQ(versions(), json::array());
}

TEST_F(VersionsHistory, AHistoryBeingMadeListsNoVersionsAndIsThenSavedInto) {
  // The moment of a first version's `git init` after HEAD is written and before the object
  // store exists: git refuses such a folder as a repository.
  fs::create_directories(shadow() / "refs" / "heads");
  write_file(shadow() / "HEAD", "ref: refs/heads/master\n");
  EXPECT_EQ(app.call("project_list_versions", {{"root", root_text}}).body, "[]");
  write_file(root / "a.tex", "a");
  // The save has to complete the half-made repository before it can commit.
  EXPECT_EQ(save("v1")["filesChanged"], 1);
  EXPECT_EQ(versions().size(), 1u);
}

}  // namespace
}  // namespace oskel::testing
