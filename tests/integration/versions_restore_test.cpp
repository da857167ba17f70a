// Restoring versions with the real git: the whole tree against `git archive`,
// names git would quote or trim, nested repositories, links, excluded files,
// a hostile user configuration, a git run killed mid-restore, and the order
// in which concurrent writers are admitted.
#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "versions/rules.hpp"
#include "lib/process.hpp"
#include "versions/version_lock.hpp"
#include "versions_support.hpp"

namespace oskel::testing {
namespace {

// Tests that set a version up, change the disk and then restore. They compare whole trees as maps
// from path to content, so a file left behind fails a check just as a missing one does.
class VersionsRestore : public VersionsFixture {
 protected:
  std::string hash_of(const json& saved) { return saved["version"]["hash"]; }
  /// Versions "v1" and "v2", then a new file and an edit on disk only; v1's hash.
  std::string two_versions_then_unsaved_work() {
    write_file(root / "main.tex", "v1\n");
    std::string v1 = hash_of(save("v1"));
    write_file(root / "added.tex", "saved later\n");
    save("v2");
    // Written after the last save, so this file and the edit below exist nowhere but on disk; a
    // refused call that touched the folder would lose or alter them.
    write_file(root / "unsaved.tex", "unsaved edits, on disk only\n");
    write_file(root / "main.tex", "edited, not saved\n");
    return v1;
  }
  // Newest first, in the order versions() gives.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& v : versions()) out.push_back(v["message"]);
    return out;
  }
  /// `git archive` with the test's own git kept from the user's configuration.
  std::map<std::string, std::string> clean_archive(const std::string& hash) {
    TempDir out;
    // With neither global nor system configuration, settings such as line-ending conversion cannot
    // alter the archived bytes that serve as the reference.
    sh("env -u LANGUAGE GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git --git-dir " + quote(shadow().string()) +
       " archive " + hash + " | tar -x -C " + quote(out.path().string()));
    // The snapshot is read into memory before the temporary folder is removed on return.
    return snapshot(out.path());
  }
};

TEST_F(VersionsRestore, BringsBackTheWholeTreeAndNothingElse) {
  // Becomes the target of a link inside the manuscript. Removing that link on restore must not
  // reach through it to this file.
  TempDir outside;
  write_file(outside / "new.tex", "outside, never touched\n");

  // The chosen version.
  write_file(root / "main.tex", "v1 main\n");
  write_file(root / "gone.tex", "deleted later\n");
  write_file(root / "old name.tex", "renamed later\n");
  write_file(root / " keep.tex", "leading space kept\n");
  write_file(root / "-x.tex", "dash\n");
  write_file(root / "ch/caf\xc3\xa9.tex", "accent\n");
  // Part of v1, so notes.private, written later, is ignored by every save here.
  write_file(root / ".gitignore", "notes.private\n");
  write_file(root / "main.pdf", "%PDF v1");
  write_file(root / ".env", "SECRET=1");
  // Git does not track anything under a .git folder, so this file stays out of all versions and
  // has to survive as it is.
  write_file(root / ".git/config", "the manuscript's own repository");
  std::string v1 = hash_of(save("v1"));

  // What came after it.
  write_file(root / "main.tex", "v2 main\n");
  fs::remove(root / "gone.tex");
  fs::rename(root / "old name.tex", root / "new name.tex");
  write_file(root / " lead.tex", "added, leading space\n");
  write_file(root / "caf\xc3\xa9.tex", "added accent\n");
  write_file(root / "q\"uote.tex", "added quote\n");
  write_file(root / "-y.tex", "added dash\n");
  write_file(root / "tab\there.tex", "added tab\n");
  write_file(root / "deep/er/added.tex", "added deep\n");
  write_file(root / "sub/inner.tex", "nested repository\n");
  // Makes sub a real repository with a commit of its own. An enclosing git records such a folder
  // as a reference to that commit, not as files, so a restore could not bring its contents back if
  // it deleted them. The identity is given inline because a commit needs one.
  sh("cd " + quote((root / "sub").string()) +
     " && git init -q && git add . && git -c user.name=t -c user.email=t@t commit -qm inner");
  // Git stores a link as a link, so both this one and alias.tex are additions that the restore to
  // v1 must remove.
  fs::create_symlink(outside.path(), root / "linked");
  fs::create_symlink("main.tex", root / "alias.tex");
  write_file(root / "main.pdf", "%PDF v2");
  write_file(root / ".env", "SECRET=2");
  write_file(root / "build/out.log", "build output");
  write_file(root / "node_modules/m.js", "dependency");
  write_file(root / "notes.private", "ignored by the manuscript");
  save("v2");
  write_file(root / "main.tex", "unsaved main\n");  // goes into the safety version

  // Taken after the unsaved edit, so this is the exact tree that the safety version has to give
  // back.
  auto before = snapshot(root);
  auto outside_before = snapshot(outside.path());
  Reply restored = call("project_restore_version", {{"hash", v1}});
  ASSERT_FALSE(restored.is_error()) << restored.body;
  auto list = messages();
  // Four at least: v1, v2, the safety version and the restored one.
  ASSERT_GE(list.size(), 4u);
  // A full hash is shortened to its first seven digits in both messages.
  EXPECT_EQ(list[0], "Restored " + v1.substr(0, 7));
  EXPECT_EQ(list[1], "Before restore to " + v1.substr(0, 7));

  // Every versioned file is as the chosen version has it, nothing more.
  auto after = snapshot(root, {"main.pdf", ".env", "build", "node_modules", "notes.private", ".git", "sub"});
  // The names left out of the snapshot are those no version holds, or, for sub, the nested
  // repository. What remains must equal v1 exactly, so new name.tex, the links and the oddly named
  // additions are gone, while gone.tex and old name.tex are back.
  EXPECT_EQ(after, clean_archive(v1));
  // Excluded, ignored and outside files and the nested repository are untouched.
  for (const char* rel : {"main.pdf", ".env", "build/out.log", "node_modules/m.js", "notes.private", ".git/config",
                          "sub/inner.tex"})
    EXPECT_EQ(read_file(root / rel), before[rel]) << rel;
  EXPECT_TRUE(fs::exists(root / "sub/.git/HEAD"));
  EXPECT_EQ(snapshot(outside.path()), outside_before);

  // The safety version gives back the tree from before the restore.
  std::string safety = versions()[1]["hash"];
  // The safety version sits just below the restored one, at index 1. It was made from the disk,
  // not from v2, so it contains "unsaved main".
  Reply back = call("project_restore_version", {{"hash", safety}});
  ASSERT_FALSE(back.is_error()) << back.body;
  // Nothing is left out this time: excluded files, the nested repository and the links must match
  // as well.
  EXPECT_EQ(snapshot(root), before);
  EXPECT_EQ(snapshot(outside.path()), outside_before);
}

TEST_F(VersionsRestore, NamesThatAreNotUtf8GoAndComeBackByteForByte) {
  write_file(root / "main.tex", "v1\n");
  // The bytes FE, FF and FD do not occur in valid UTF-8. Such names have to pass between git and
  // the file system as raw bytes; converting them on the way would miss or rename the file.
  write_file(root / "kept\xfe.tex", "in v1 only\n");
  std::string v1 = hash_of(save("v1"));
  fs::remove(root / "kept\xfe.tex");
  write_file(root / "added\xff.tex", "added later\n");
  write_file(root / "added_ok.tex", "added later\n");
  // Here the odd byte is in the folder's name, so the path leading to the file matters too.
  write_file(root / "sub\xfd/inner.tex", "added later\n");
  save("v2");

  Reply restored = call("project_restore_version", {{"hash", v1}});
  ASSERT_FALSE(restored.is_error()) << restored.body;
  EXPECT_EQ(snapshot(root), clean_archive(v1));
  // Spells out the expected tree, so the result does not rest on the archive comparison alone.
  EXPECT_EQ(snapshot(root), (std::map<std::string, std::string>{{"kept\xfe.tex", "in v1 only\n"}, {"main.tex", "v1\n"}}));
}

TEST_F(VersionsRestore, RestoreOfTheNewestVersionChangesNothingButStillAnnounces) {
  write_file(root / "a.tex", "a\n");
  json v1 = save("v1");
  std::string six = hash_of(v1).substr(0, 6);
  json reply = json::parse(call("project_restore_version", {{"hash", six}}).body);
  // The tree already equals the chosen version, so no commit is made: the reply gives the existing
  // version and the list keeps its one entry.
  EXPECT_EQ(reply["filesChanged"], 0);
  EXPECT_EQ(reply["version"], v1["version"]);
  EXPECT_EQ(versions().size(), 1u);

  auto events = app.host().events();
  // One event all the same, so listeners hear of a restore even when no file changed.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "project:changed");
  EXPECT_EQ(events[0].payload, R"({"paths":[],"reason":"version-restore","root":")" + root_text + "\"}");

  // Unsaved changes: safety version first, then the restored one.
  write_file(root / "a.tex", "b\n");
  write_file(root / "b.tex", "new\n");
  json restored = json::parse(call("project_restore_version", {{"hash", six}}).body);
  // Two files: a.tex goes back to "a" and b.tex is removed.
  EXPECT_EQ(restored["filesChanged"], 2);
  // The message uses at most seven digits of the hash as it was sent: six were sent, so six
  // appear.
  EXPECT_EQ(messages(), (std::vector<std::string>{"Restored " + six, "Before restore to " + six, "v1"}));
  EXPECT_EQ(read_file(root / "a.tex"), "a\n");
  EXPECT_FALSE(fs::exists(root / "b.tex"));

  // A failed restore announces nothing.
  EXPECT_TRUE(call("project_restore_version", {{"hash", "abcdef1"}}).is_error());
  // The two successful restores account for both events, and the unknown hash has added none.
  EXPECT_EQ(app.host().events().size(), 2u);
}

// A root the page sends relative would be resolved against the process's
// working folder by the check and against the root itself by git: refused,
// whatever the working folder, and nothing is versioned or removed.
TEST_F(VersionsRestore, RelativeRootsAreRefusedAndTouchNothing) {
  // Used as a working folder below, so that a root resolved against the process would show up as a
  // change here.
  TempDir canary;
  write_file(canary / "keep.tex", "canary\n");
  std::string v1 = two_versions_then_unsaved_work();

  auto root_before = snapshot(root);
  auto canary_before = tree_snapshot(canary.path());
  // Covers the histories too, since a misread root could start a new one without touching the
  // manuscript.
  auto histories_before = snapshot(app_data_dir() / "history");
  struct Case {
    fs::path cwd;
    std::string root;
  };
  // Some of these reach the open folder when resolved against the working folder, such as "Paper"
  // from its parent; "../Paper" reaches it when resolved against the root itself. Being right by
  // one reading must not get them accepted.
  const Case cases[] = {
      {root, "."}, {root, "./"}, {root, ""}, {root.parent_path(), "Paper"}, {root.parent_path(), "./Paper/"},
      {root / "..", "../Paper"}, {canary.path(), "../" + root.parent_path().filename().native() + "/Paper"},
  };
  for (const auto& c : cases) {
    // Undone at the end of each round, so the next case starts from the original working folder.
    ScopedChdir in(c.cwd);
    // The hash and path are valid, which leaves the root as the only reason to refuse. The reading
    // commands are held to the same rule as the writing ones.
    const std::pair<std::string, json> calls[] = {
        {"project_save_version", {{"root", c.root}, {"label", "hostile"}}},
        {"project_list_versions", {{"root", c.root}}},
        {"project_version_diff", {{"root", c.root}, {"hash", v1}}},
        {"project_version_file", {{"root", c.root}, {"hash", v1}, {"path", "main.tex"}}},
        {"project_version_file_before", {{"root", c.root}, {"hash", v1}, {"path", "main.tex"}}},
        {"project_restore_version", {{"root", c.root}, {"hash", v1}}},
    };
    for (const auto& [name, args] : calls) {
      Reply r = app.call(name, args);
      EXPECT_TRUE(r.is_error()) << name << " " << c.root << ": " << r.body;
      EXPECT_EQ(r.body, "root must be an absolute path") << name << " " << c.root;
    }
  }
  EXPECT_EQ(snapshot(root), root_before);
  EXPECT_EQ(read_file(root / "unsaved.tex"), "unsaved edits, on disk only\n");
  EXPECT_EQ(tree_snapshot(canary.path()), canary_before);
  EXPECT_EQ(snapshot(app_data_dir() / "history"), histories_before);
  // Neither a save labelled "hostile" nor a safety version has been added.
  EXPECT_EQ(messages(), (std::vector<std::string>{"v2", "v1"}));
  EXPECT_TRUE(app.host().events().empty());
}

// The opened folder swapped for a link (or a folder above it swapped) after
// it was opened: git would follow the link. Refused before any git run, and
// neither the opened folder nor the one the link leads to changes.
TEST_F(VersionsRestore, ASwappedRootIsRefused) {
  // The folder the swapped-in link leads to; a git run that followed the link would add or delete
  // files here.
  TempDir canary;
  write_file(canary / "keep.tex", "canary\n");
  std::string v1 = two_versions_then_unsaved_work();
  auto canary_before = tree_snapshot(canary.path());

  fs::path moved = root.parent_path() / "Paper.real";
  auto swap_for_link = [&] {
    fs::rename(root, moved);
    fs::create_directory_symlink(canary.path(), root);
  };
  // A real folder at the same path, so looking for links alone would not notice this swap.
  auto swap_for_folder = [&] {
    fs::rename(root, moved);
    fs::create_directory(root);
    write_file(root / "stranger.tex", "another folder of the same name\n");
  };
  fs::path above = root.parent_path();
  // The path still ends in the original folder and its files, but now passes through a link higher
  // up, and that has to be refused as well.
  auto swap_parent = [&] {
    fs::rename(above, above.native() + ".real");
    fs::create_directory_symlink(above.native() + ".real", above);
  };
  auto undo_parent = [&] {
    // Removes the link only, not the folder it points to, which the next line moves back.
    fs::remove(above);
    fs::rename(above.native() + ".real", above);
  };
  auto undo = [&] {
    // For a link, remove_all deletes the link itself and leaves the canary alone; for the stranger
    // folder it deletes the contents too.
    fs::remove_all(root);
    fs::rename(moved, root);
  };
  const std::pair<std::string, std::pair<std::function<void()>, std::function<void()>>> swaps[] = {
      {"link", {swap_for_link, undo}},
      {"other folder", {swap_for_folder, undo}},
      {"folder above swapped for a link", {swap_parent, undo_parent}},
  };
  for (const auto& [label, swap] : swaps) {
    auto before = snapshot(root);
    swap.first();
    // The trailing slash makes the path name the folder behind a link rather than the link, so the
    // comparison covers what git would have reached.
    auto at_path_before = tree_snapshot(root.native() + "/");
    for (const char* name : {"project_restore_version", "project_save_version", "project_list_versions",
                             "project_version_diff"}) {
      Reply r = call(name, {{"hash", v1}});
      EXPECT_TRUE(r.is_error()) << label << " " << name << ": " << r.body;
      EXPECT_EQ(r.body, "project root has changed since it was opened; open it again") << label << " " << name;
    }
    // Checked while the swap is still in place; the checks after the undo cover the original
    // folder.
    EXPECT_EQ(tree_snapshot(root.native() + "/"), at_path_before) << label;
    swap.second();
    EXPECT_EQ(snapshot(root), before) << label;
    EXPECT_EQ(read_file(root / "unsaved.tex"), "unsaved edits, on disk only\n") << label;
  }
  EXPECT_EQ(tree_snapshot(canary.path()), canary_before);
  EXPECT_EQ(messages(), (std::vector<std::string>{"v2", "v1"}));
  EXPECT_TRUE(app.host().events().empty());

  // Opened again by the user, the folder at the path is the root from then on.
  swap_for_folder();
  // The swap refused in the loop is accepted once the folder is opened again, because opening
  // records the folder now at that path.
  open_root(root);
  EXPECT_FALSE(call("project_save_version", {{"label", "the new folder"}}).is_error());
}

TEST_F(VersionsRestore, KeepsIgnoredFilesTheCheckoutWouldOverwrite) {
  write_file(root / "notes.tex", "in version 1\n");
  write_file(root / "main.tex", "main\n");
  std::string v1 = hash_of(save("v1"));
  // With notes.tex absent from v2 and then ignored, an ordinary save would pass over the later
  // copy, yet checking out v1 writes a file of that name over it.
  fs::remove(root / "notes.tex");
  save("v2");
  // Now ignored by the manuscript, so no save picks it up.
  write_file(root / ".gitignore", "notes.tex\n");
  write_file(root / "notes.tex", "precious, never saved\n");

  ASSERT_FALSE(call("project_restore_version", {{"hash", v1}}).is_error());
  EXPECT_EQ(read_file(root / "notes.tex"), "in version 1\n");
  std::string safety = versions()[1]["hash"];
  // The only copy of the ignored text was on disk, so the safety version has to include it in
  // spite of the ignore rule.
  EXPECT_EQ(json::parse(call("project_version_file", {{"hash", safety}, {"path", "notes.tex"}}).body),
            "precious, never saved\n");
}

TEST_F(VersionsRestore, HostileUserConfigurationAndLocaleChangeNothing) {
  fs::path home = env.home();
  // Every hook leaves the same marker file, and this one also exits with 1, which would make a
  // commit fail if it ran.
  write_file(home / "hooks/pre-commit", "#!/bin/sh\ntouch " + (home / "hook-ran").string() + "\nexit 1\n");
  write_file(home / "hooks/post-checkout", "#!/bin/sh\ntouch " + (home / "hook-ran").string() + "\n");
  write_file(home / "hooks/post-commit", "#!/bin/sh\ntouch " + (home / "hook-ran").string() + "\n");
  write_file(home / "extdiff", "#!/bin/sh\ntouch " + (home / "extdiff-ran").string() + "\necho EXTERNAL\n");
  // As a personal ignore list this would hide every .tex file from a save.
  write_file(home / "ignore", "*.tex\n");
  // Git skips hooks that are not executable, so without this the marker checks would prove
  // nothing.
  for (auto f : {"hooks/pre-commit", "hooks/post-checkout", "hooks/post-commit", "extdiff"})
    fs::permissions(home / f, fs::perms::owner_all);
  // Most settings here would spoil a check below: autocrlf the CRLF bytes, noprefix the a/ and b/
  // in the diff header, colour the search for escape codes, and the output encoding the accent in
  // the message. Forced signing and useConfigOnly would stop a commit that lacks a key or a
  // configured identity.
  std::string config = "[core]\n\tautocrlf = true\n\thooksPath = " + (home / "hooks").string() +
                       "\n\texcludesFile = " + (home / "ignore").string() +
                       "\n[diff]\n\tnoprefix = true\n\texternal = " + (home / "extdiff").string() +
                       "\n[color]\n\tui = always\n[commit]\n\tgpgsign = true\n[log]\n\tshowSignature = true\n"
                       "[i18n]\n\tlogOutputEncoding = ISO-8859-1\n[user]\n\tuseConfigOnly = true\n";
  write_file(home / ".gitconfig", config);
  write_file(env.root() / "config/git/config", config);
  // LANGUAGE would translate git's messages, and GIT_INDEX_FILE, if passed on to git, would create
  // the foreign index that the last check looks for.
  ScopedEnv foreign{{"LANGUAGE", "de"}, {"GIT_DIR", "/nonexistent"}, {"GIT_INDEX_FILE", (home / "foreign-index").string()}};

  // "No commits" is still recognised.
  write_file(root / "only.pdf", "%PDF");
  EXPECT_EQ(app.call("project_save_version", {{"root", root_text}}).body, "No changes since the last version");
  EXPECT_EQ(versions(), json::array());

  // With autocrlf in force git would store plain line feeds, so reading the version back shows
  // whether the bytes were kept.
  const std::string crlf = "caf\xc3\xa9\r\nline\r\n";
  write_file(root / "crlf.tex", crlf);
  std::string v1 = hash_of(save("Caf\xc3\xa9"));
  write_file(root / "crlf.tex", "changed\n");
  std::string v2 = hash_of(save("v2"));

  EXPECT_EQ(versions()[1]["message"], "Caf\xc3\xa9");
  std::string diff = json::parse(call("project_version_diff", {{"hash", v2}}).body);
  EXPECT_NE(diff.find("diff --git a/crlf.tex b/crlf.tex"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("EXTERNAL"), std::string::npos);
  EXPECT_EQ(diff.find("\x1b["), std::string::npos);
  EXPECT_EQ(json::parse(call("project_version_file", {{"hash", v1}, {"path", "crlf.tex"}}).body), crlf);

  ASSERT_FALSE(call("project_restore_version", {{"hash", v1}}).is_error());
  EXPECT_EQ(read_file(root / "crlf.tex"), crlf);
  EXPECT_FALSE(fs::exists(home / "hook-ran"));
  EXPECT_FALSE(fs::exists(home / "extdiff-ran"));
  EXPECT_FALSE(fs::exists(home / "foreign-index"));
}

/// Puts a `git` first on PATH that logs each run and can hang on one operation.
class GitWrapper {
 public:
  explicit GitWrapper(const fs::path& log) : log_(log) {
    // Looked up before PATH changes below; afterwards the search would find the wrapper, which
    // would then call itself.
    std::string real = process::find_on_path("git", getenv("PATH"));
    // The loop passes over global options and their values to find the subcommand: "--git-dir X -c
    // k=v commit" gives "commit". An S line with time, shell pid and subcommand goes out before
    // the real git runs and an E line after it. A chosen subcommand first creates index.lock and
    // sleeps 30 seconds; a run killed there writes no E line.
    write_file(dir_ / "git",
               "#!/bin/sh\n"
               "op=''; skip=0; gd=''; want_gd=0\n"
               "for a in \"$@\"; do\n"
               "  if [ $want_gd = 1 ]; then gd=$a; want_gd=0; continue; fi\n"
               "  if [ $skip = 1 ]; then skip=0; continue; fi\n"
               "  case \"$a\" in --git-dir) want_gd=1; continue;; -c|--work-tree) skip=1; continue;; esac\n"
               "  [ -z \"$op\" ] && op=$a\n"
               "done\n"
               "echo \"S $(date +%s%N) $$ $op\" >> \"$OSKEL_TEST_GITLOG\"\n"
               "if [ -n \"$OSKEL_TEST_HANG\" ] && [ \"$op\" = \"$OSKEL_TEST_HANG\" ]; then\n"
               "  touch \"$gd/index.lock\"; sleep 30\n"
               "fi\n" +
                   real +
                   " \"$@\"; rc=$?\n"
                   "echo \"E $(date +%s%N) $$ $op\" >> \"$OSKEL_TEST_GITLOG\"\n"
                   "exit $rc\n");
    fs::permissions(dir_ / "git", fs::perms::owner_all);
    // The old PATH stays behind the new folder, because the script itself needs date, touch and
    // sleep.
    env_.set("PATH", dir_.path().string() + ":" + getenv("PATH"));
    env_.set("OSKEL_TEST_GITLOG", log.string());
    env_.set("OSKEL_TEST_HANG", std::nullopt);
  }
  /// Makes the wrapped git hang on `op` (none when empty).
  void hang_on(const std::string& op) { env_.set("OSKEL_TEST_HANG", op.empty() ? std::nullopt : std::optional(op)); }
  // Times are nanoseconds since the epoch; end stays 0 until an E line for the run is read.
  struct Run {
    long long start = 0, end = 0;
    std::string op;
  };
  /// Completed runs in start order.
  std::vector<Run> runs() const {
    // Both lines of a run carry the same shell pid, which joins them here, while the vector keeps
    // the order in which the S lines came.
    std::map<std::string, Run> by_pid;
    std::vector<std::string> order;
    std::istringstream in(read_file(log_));
    std::string kind, pid, op;
    long long t;
    while (in >> kind >> t >> pid) {
      // Takes the rest of the line, which is the blank after the pid and then the subcommand; the
      // blank is cut off next.
      std::getline(in, op);
      if (!op.empty() && op[0] == ' ') op.erase(0, 1);
      if (kind == "S") {
        by_pid[pid] = {t, 0, op};
        order.push_back(pid);
      } else {
        by_pid[pid].end = t;
      }
    }
    std::vector<Run> out;
    for (const auto& pid : order) out.push_back(by_pid[pid]);
    return out;
  }

 private:
  TempDir dir_;
  fs::path log_;
  // Declared after dir_ and so destroyed before it: PATH stops naming the wrapper's folder before
  // that folder is deleted.
  ScopedEnv env_;
};

TEST_F(VersionsRestore, AGitRunKilledMidRestoreLeavesTheHistoryUsable) {
  write_file(root / "a.tex", "one\n");
  write_file(root / "b.txt", "kept in v1\n");
  std::string v1 = hash_of(save("v1"));
  write_file(root / "a.tex", "two\n");
  fs::remove(root / "b.txt");
  // Ignoring b.txt, which v1 contains, prepares the second restore, where a private copy of it
  // stands in the way of the checkout.
  write_file(root / ".gitignore", "b.txt\n");
  save("v2");
  write_file(root / "a.tex", "unsaved\n");

  GitWrapper git(env.root() / "git.log");
  // Far shorter than the wrapper's 30 seconds, so the time limit ends the run. It is not tied to
  // one call, hence the reset to 15 seconds below.
  versions::set_git_time_limit(std::chrono::milliseconds(1500));
  git.hang_on("checkout");
  Reply killed = call("project_restore_version", {{"hash", v1}});
  EXPECT_EQ(killed.body, "git timed out");
  // The lock file outlives the killed run, and the rest of the test depends on it.
  EXPECT_TRUE(fs::exists(shadow() / "index.lock"));
  git.hang_on("");
  versions::set_git_time_limit(std::chrono::seconds(15));

  // The safety version was committed before the checkout began, so the unsaved text is kept, and
  // no "Restored" version or event claims a success.
  EXPECT_EQ(messages(), (std::vector<std::string>{"Before restore to " + v1.substr(0, 7), "v2", "v1"}));
  EXPECT_TRUE(app.host().events().empty());

  // The next restore starts by force-adding an ignored file the checkout
  // would overwrite: the stale lock must not stop it.
  write_file(root / "b.txt", "private\n");
  Reply again = call("project_restore_version", {{"hash", v1}});
  ASSERT_FALSE(again.is_error()) << again.body;
  EXPECT_EQ(read_file(root / "a.tex"), "one\n");
  // The private copy has been replaced by the one from v1.
  EXPECT_EQ(read_file(root / "b.txt"), "kept in v1\n");

  write_file(root / "a.tex", "after\n");
  EXPECT_EQ(save("v3")["filesChanged"], 1);
}

TEST_F(VersionsRestore, WritersRunOneAtATimeInArrivalOrderWhileListingIsFree) {
  // A second project with its own history shows that the order holds across projects, not just
  // within one.
  TempDir other_dir;
  fs::path other = fs::canonical(other_dir.path());
  open_root(other);
  write_file(root / "a.tex", "a1");
  save("a1");
  write_file(other / "b.tex", "b1");
  std::string b1 = app.value("project_save_version", {{"root", other.string()}, {"label", "b1"}})["version"]["hash"];
  write_file(other / "b.tex", "b2");
  app.value("project_save_version", {{"root", other.string()}, {"label", "b2"}});

  // Installed after the setup saves, so the log starts with the runs this test is about.
  GitWrapper git(env.root() / "git.log");
  // Hold the lock so every writer below has to queue.
  std::atomic<bool> release{false};
  std::promise<void> held;
  asio::co_spawn(
      app.runtime().executor(),
      [&]() -> asio::awaitable<void> {
        // The guard keeps the lock until the coroutine ends, which happens once release is set.
        // Waiting on a timer between looks leaves the runtime's thread free to serve the calls
        // below.
        auto guard = co_await versions::VERSION_LOCK.acquire();
        held.set_value();
        asio::steady_timer t(co_await asio::this_coro::executor);
        while (!release) {
          t.expires_after(std::chrono::milliseconds(5));
          co_await t.async_wait(asio::use_awaitable);
        }
      },
      asio::detached);
  // Without this wait a writer could get the lock before the coroutine does.
  held.get_future().wait();

  write_file(root / "a.tex", "a2");
  write_file(other / "b.tex", "b3");
  std::vector<std::future<Reply>> replies;
  auto queue = [&](std::string command, json args) {
    size_t before = versions::VERSION_LOCK.waiting();
    // Starts the call on its own thread, then waits for the number of waiting writers to grow.
    // Only then is the next one queued, which fixes the arrival order that the threads alone would
    // leave to chance.
    replies.push_back(std::async(std::launch::async, [this, command, args] { return app.call(command, args); }));
    while (versions::VERSION_LOCK.waiting() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  // In turn: "first" saves a2, the restore saves b3 as its safety version and brings back b1,
  // "third" finds the other project unchanged, and "fourth" finds a2 already saved.
  queue("project_save_version", {{"root", root_text}, {"label", "first"}});
  queue("project_restore_version", {{"root", other.string()}, {"hash", b1}});
  queue("project_save_version", {{"root", other.string()}, {"label", "third"}});
  queue("project_save_version", {{"root", root_text}, {"label", "fourth"}});

  // Reading is never held up by the lock.
  EXPECT_EQ(versions().size(), 1u);
  // The listing has answered while all four writers wait, and no commit has been started yet.
  EXPECT_EQ(read_file(env.root() / "git.log").find("commit"), std::string::npos);
  release = true;
  std::vector<std::string> bodies;
  for (auto& r : replies) bodies.push_back(r.get().body);
  EXPECT_NE(bodies[0].find("\"message\":\"first\""), std::string::npos) << bodies[0];
  EXPECT_NE(bodies[1].find("Restored "), std::string::npos) << bodies[1];
  EXPECT_EQ(bodies[2], "No changes since the last version");  // the restore left nothing to save
  EXPECT_EQ(bodies[3], "No changes since the last version");

  auto runs = git.runs();
  std::vector<std::string> commits;
  for (size_t i = 0; i < runs.size(); ++i) {
    // Each run has to end before the next one starts, for both projects together; a single overlap
    // means two writers were let in at once.
    if (i > 0) EXPECT_LE(runs[i - 1].end, runs[i].start) << "git runs overlap at " << i << " (" << runs[i].op << ")";
    if (runs[i].op == "commit") commits.push_back(std::to_string(i));
  }
  // first, the safety version, the restored one, and the two saves whose commit found nothing
  EXPECT_EQ(commits.size(), 5u);
  EXPECT_EQ(read_file(other / "b.tex"), "b1");
  json other_list = app.value("project_list_versions", {{"root", other.string()}});
  // Index 0 is the restored version, so the safety version with b3 comes second.
  EXPECT_EQ(other_list[1]["message"], "Before restore to " + b1.substr(0, 7));
}

TEST_F(VersionsRestore, ASaveRunsTwoGitCommandsAndANoChangeSaveThree) {
  write_file(root / "a.tex", "one\n");
  save("v1");
  // Created after v1, so the commands that set up the history are not in the log.
  GitWrapper git(env.root() / "git.log");
  // Rereads the whole log every time, so the second expectation below repeats the first three
  // commands.
  auto ops = [&git] {
    std::vector<std::string> out;
    for (const auto& run : git.runs()) out.push_back(run.op);
    return out;
  };
  write_file(root / "a.tex", "two\n");
  write_file(root / "b.tex", "new\n");
  json saved = save("v2");
  EXPECT_EQ(saved["filesChanged"], 2);
  EXPECT_EQ(saved["version"]["message"], "v2");
  EXPECT_EQ(saved["version"], versions()[0]);
  // No lookup follows the commit: the save's reply, hash and file count included, is put together
  // without another git run.
  EXPECT_EQ(ops(), (std::vector<std::string>{"add", "commit", "log"}));  // the log is versions()
  EXPECT_EQ(call("project_save_version", {{"root", root_text}, {"label", "v3"}}).body, "No changes since the last version");
  // Only a commit that found nothing is followed by a diff, which is the third command of a save
  // without changes.
  EXPECT_EQ(ops(), (std::vector<std::string>{"add", "commit", "log", "add", "commit", "diff"}));
}

}  // namespace
}  // namespace oskel::testing
