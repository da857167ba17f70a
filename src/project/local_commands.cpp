// Seeding, creating, renaming and trashing entries of a manuscript on disk,
// without the engine. Every path is confined with safe_real_path and then
// acted on through folder descriptors opened from the root, so a folder
// swapped for a link after the check cannot redirect the operation.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "lib/text.hpp"
#include "project/changed.hpp"
#include "project/commands_detail.hpp"
#include "project/confined_fs.hpp"
#include "project/roots.hpp"

namespace oskel {

namespace fs = std::filesystem;

namespace {

struct SeedFile {
  std::string rel_path;
  std::string content;
};

// The path later reaches system calls as a C string, which ends at the first NUL, so "a\0b" would
// act on "a". The content is not checked and may hold NUL characters.
void refuse_nul(const SeedFile& f, const json& j) {
  if (f.rel_path.find('\0') != std::string::npos)
    throw json::other_error::create(501, "SeedFile: relPath contains a NUL character", &j);
}

// {relPath, content} or ["relPath", "content"]; anything else is an argument error.
void from_json(const json& j, SeedFile& f) {
  // The pair form goes by position, path first. An element that is not a string makes get throw,
  // which is an argument error like the ones raised here by hand.
  if (j.is_array()) {
    if (j.size() != 2) throw json::other_error::create(501, "SeedFile: expected a list of exactly 2 strings", &j);
    f.rel_path = j.at(0).get<std::string>();
    f.content = j.at(1).get<std::string>();
    refuse_nul(f, j);
    return;
  }
  if (!j.is_object()) throw json::type_error::create(302, std::string("SeedFile: expected an object, but is ") + j.type_name(), &j);
  if (!j.contains("relPath")) throw json::other_error::create(501, "SeedFile: missing field `relPath`", &j);
  if (!j.contains("content")) throw json::other_error::create(501, "SeedFile: missing field `content`", &j);
  f.rel_path = j.at("relPath").get<std::string>();
  f.content = j.at("content").get<std::string>();
  refuse_nul(f, j);
}

// The separator is added only where it is needed: "figs" and "figs/" both join with "a.png" to
// "figs/a.png".
std::string join_rel(std::string_view parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  return (fs::path(std::string(parent)) / std::string(name)).native();
}

std::string quoted_exists(const char* what, const std::string& name) {
  return std::string(what) + " named \"" + name + "\" already exists";
}

// Splits a confined path into its parent folders and its own name.
struct Split {
  std::vector<std::string> dirs;
  std::string name;
};
// "figs/raw/a.png" below the root gives the folders "figs", "raw" and the name "a.png". The root
// itself gives no folders and an empty name, which callers must test before they open or create
// anything by name.
Split split_below(const fs::path& root, const fs::path& path) {
  Split s;
  s.dirs = components_below(root, path);
  if (!s.dirs.empty()) {
    s.name = std::move(s.dirs.back());
    s.dirs.pop_back();
  }
  return s;
}

// ---- project_seed_files ----------------------------------------------------

Reply seed_files(App& app, const ProjectRoots& roots, const std::string& root_text, const std::vector<SeedFile>& files) {
  auto root = roots.require_opened(root_text);
  if (!root) return Reply::error(root.error());
  json written = json::array();
  // Files are handled in list order and the first error ends the command. Files written before it
  // stay on disk and their events have already gone out, but the reply then carries only the
  // error.
  for (const auto& file : files) {
    auto target = safe_real_path(*root, file.rel_path, false);
    if (!target) return Reply::error(target.error());
    // Tested on the resolved target and before open_confined_dir, so a refused path does not leave
    // new folders behind.
    if (is_git_internal(*root, *target)) return Reply::error(kGitInternal);
    Split at = split_below(*root, *target);
    if (at.name.empty()) continue;  // the root itself: it exists
    int err = 0;
    Fd dir = open_confined_dir(*root, at.dirs, true, err);
    if (!dir.valid()) return Reply::error("cannot create folder: " + os_error_text(err));
    // O_CREAT with O_EXCL makes the existence test and the creation one step, so a file that
    // appears meanwhile is not truncated. A link at this name also counts as existing, even a
    // broken one.
    Fd out(::openat(dir.get(), at.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.valid()) {
      if (errno == EEXIST) continue;  // never overwrite
      return Reply::error("cannot write file: " + os_error_text(errno));
    }
    if (int werr = write_all(out.get(), file.content)) return Reply::error("cannot write file: " + os_error_text(werr));
    // Sent per file and only after its content is written. Files skipped as already existing get
    // no event and are not in the returned list.
    emit_project_changed(app, root_text, "project-file-create", {file.rel_path});
    written.push_back(file.rel_path);
  }
  return Reply::value(written);
}

// ---- project_create_file / project_create_folder ---------------------------

Reply create_entry(App& app, const ProjectRoots& roots, const std::string& root_text, const std::string& parent,
                   const std::string& raw_name, bool folder) {
  // The name is cleaned before anything else, so an unusable name is reported even when the root
  // is not open. Later steps and messages use the cleaned name, not the raw one.
  std::string name = sanitize_segment(raw_name);
  if (name.empty()) return Reply::error(folder ? "Enter a valid folder name" : "Enter a valid file name");
  auto root = roots.require_opened(root_text);
  if (!root) return Reply::error(root.error());
  // Parent and name are confined together after joining, so a parent that leads out of the root is
  // caught here as well.
  auto target = safe_real_path(*root, join_rel(parent, name), false);
  if (!target) return Reply::error(target.error());
  if (is_git_internal(*root, *target)) return Reply::error(kGitInternal);
  const char* what = folder ? "A folder" : "A file";
  Split at = split_below(*root, *target);
  // An empty name means the target is the root itself, which exists.
  if (at.name.empty()) return Reply::error(quoted_exists(what, name));

  struct stat st;
  // An early answer for the common case. The entry may still appear after this test, so the EEXIST
  // from mkdirat below is handled too.
  if (folder && ::stat(target->c_str(), &st) == 0) return Reply::error(quoted_exists(what, name));
  int err = 0;
  // Missing parent folders are created on the way: parent "a/b" with name "c.tex" makes "a" and
  // "a/b" first. That is why a failure here speaks of a folder even when a file was asked for.
  Fd dir = open_confined_dir(*root, at.dirs, true, err);
  if (!dir.valid()) return Reply::error("cannot create folder: " + os_error_text(err));
  if (folder) {
    if (::mkdirat(dir.get(), at.name.c_str(), 0777) != 0) {
      if (errno == EEXIST) return Reply::error(quoted_exists(what, name));
      return Reply::error("cannot create folder: " + os_error_text(errno));
    }
  } else {
    // Opened only to bring the file into being; nothing is written, so it starts empty. O_EXCL
    // makes an existing entry an error instead of opening it.
    Fd out(::openat(dir.get(), at.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.valid()) {
      if (errno == EEXIST) return Reply::error(quoted_exists(what, name));
      return Reply::error("cannot create file: " + os_error_text(errno));
    }
  }
  // Taken from the resolved target, so the event and the reply name the entry where it really
  // lies, which may differ from the parent text the page sent.
  std::string rel = relative_to_root(*root, *target);
  emit_project_changed(app, root_text, folder ? "project-folder-create" : "project-file-create", {rel});
  return Reply::value(json(rel));
}

// ---- project_rename ----------------------------------------------------------

// Renames within one folder and never replaces: an entry that appears at the
// target after the check makes the rename fail instead of being overwritten.
int rename_no_replace(int dir, const std::string& from, const std::string& to) {
  // The same descriptor serves both sides, so the entry stays in its folder.
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // Only EINVAL leads to the fallback; other errors, EEXIST among them, are final answers.
  if (err != EINVAL) return err;
  // File systems without RENAME_NOREPLACE: check, then rename.
  struct stat st;
  // AT_SYMLINK_NOFOLLOW looks at the entry itself, so a broken link at the new name also counts as
  // taken.
  if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (::renameat(dir, from.c_str(), dir, to.c_str()) == 0) return 0;
  return errno;
}

Reply rename_entry(App& app, const ProjectRoots& roots, const std::string& root_text, const std::string& rel_path,
                   const std::string& new_name) {
  std::string name = sanitize_segment(new_name);
  if (name.empty()) return Reply::error("Enter a valid name");
  auto root = roots.require_opened(root_text);
  if (!root) return Reply::error(root.error());
  // Keeps the last component unresolved, so renaming a link renames the link and leaves its target
  // alone.
  auto source = confined_entry(*root, rel_path);
  if (!source) return Reply::error(source.error());
  // The root has no name inside itself to change, so it is refused with the system's text for a
  // busy resource.
  if (source->name.empty()) return Reply::error("cannot rename: " + os_error_text(EBUSY));
  if (is_git_internal(*root, source->path())) return Reply::error(kGitInternal);

  // Built from the source's own folders, so only the last component can change: "figs/a.png"
  // renamed to "b.png" becomes "figs/b.png".
  ConfinedEntry target_entry{*root, source->dirs, name};
  fs::path target_path = target_entry.path();
  // Used only as a check that the new path is acceptable; the reply and the rename work with
  // target_path and the plain name, not with this resolved form.
  auto target = safe_real_path(*root, relative_to_root(*root, target_path), false);
  if (!target) return Reply::error(target.error());
  std::string reply = relative_to_root(*root, target_path);
  // An unchanged name succeeds without a rename and without an event, and must return before the
  // existence test below, which would find the entry itself.
  if (source->name == name) return Reply::value(json(reply));

  struct stat st;
  // stat follows links, so a broken link at the new name passes here and is caught by
  // rename_no_replace.
  if (::stat(target_path.c_str(), &st) == 0) return Reply::error(quoted_exists("A file or folder", name));
  int err = 0;
  // No folders are created here, since the source already lies in this one.
  Fd dir = open_confined_dir(*root, source->dirs, false, err);
  if (!dir.valid()) return Reply::error("cannot rename: " + os_error_text(err));
  err = rename_no_replace(dir.get(), source->name, name);
  if (err == EEXIST || err == ENOTEMPTY) return Reply::error(quoted_exists("A file or folder", name));
  if (err) return Reply::error("cannot rename: " + os_error_text(err));
  // Old path first, then new: the old one as the page sent it, the new one as computed from the
  // root.
  emit_project_changed(app, root_text, "project-rename", {rel_path, reply});
  return Reply::value(json(reply));
}

// ---- project_trash -------------------------------------------------------------

// The entry `project_trash` may move, or the message that refuses it.
Checked<fs::path> trash_target(const ProjectRoots& roots, const std::string& root_text, const std::string& rel_path) {
  auto root = roots.require_opened(root_text);
  if (!root) return Checked<fs::path>::fail(root.error());
  auto entry = confined_entry(*root, rel_path);
  if (!entry) return Checked<fs::path>::fail(entry.error());
  // Trashing the whole manuscript from inside it is never what was meant.
  if (entry->name.empty()) return Checked<fs::path>::fail("cannot move the project root to the trash");
  // Tests the entry's own path, with its last component unresolved, because that is the path
  // handed on to be moved.
  if (is_git_internal(*root, entry->path())) return Checked<fs::path>::fail(kGitInternal);
  // The entry itself goes: a link, not what it points to.
  return entry->path();
}

// Three states: the defaults mean success, an error text alone means the host reported a failure,
// and task_failed means an exception was caught.
struct TrashOutcome {
  bool task_failed = false;
  std::string error;
};

// Runs on the blocking pool; failures come back as values.
TrashOutcome move_to_trash(App& app, const std::string& path) {
  try {
    auto failure = app.host().move_to_trash(path);
    return failure ? TrashOutcome{false, *failure} : TrashOutcome{};
  } catch (const std::exception& e) {
    // The flag is set besides the text, so an exception whose message is empty is still told apart
    // from success.
    return TrashOutcome{true, e.what()};
  }
}

Reply trash_reply(App& app, const std::string& root_text, const std::string& rel_path, const TrashOutcome& outcome) {
  // The flag is tested first because both kinds of failure fill error. The event comes last, so it
  // goes out only when neither applies.
  if (outcome.task_failed) return Reply::error("trash task failed: " + outcome.error);
  if (!outcome.error.empty()) return Reply::error("cannot move to trash: " + outcome.error);
  emit_project_changed(app, root_text, "project-trash", {rel_path});
  return Reply::null();
}

}  // namespace

void register_local_file_commands(CommandTable& table) {
  table.add_async("project_seed_files", [](Call& call) -> asio::awaitable<Reply> {
    auto roots = call.inject<ProjectRoots>("roots");
    auto root = call.path("root");
    // Each element is read by from_json above, so one malformed entry rejects the whole list
    // before a file is written.
    auto files = call.get<std::vector<SeedFile>>("files");
    co_return seed_files(call.app(), *roots, root, files);
  });
  table.add_async("project_trash", [](Call& call) -> asio::awaitable<Reply> {
    auto roots = call.inject<ProjectRoots>("roots");
    auto root = call.path("root");
    auto rel = call.path("relPath");
    // All checks finish before work goes to the pool; a refused entry never reaches the host.
    auto target = trash_target(*roots, root, rel);
    if (!target) co_return Reply::error(target.error());
    App* app = &call.app();
    // Points into target, a local of this coroutine. It stays valid because the coroutine waits
    // for the task before target is destroyed.
    const std::string* path = &target->native();
    // Only pointers in the closure (GCC 12: lib/coroutines.hpp, rule 3).
    TrashOutcome outcome = co_await run_blocking(app->runtime(), [app, path] { return move_to_trash(*app, *path); });
    // Runs after the wait, so the change event follows the finished move.
    co_return trash_reply(*app, root, rel, outcome);
  });
  table.add_sync("project_rename", [](Call& call) {
    auto roots = call.inject<ProjectRoots>("roots");
    auto root = call.path("root");
    auto rel = call.path("relPath");
    auto new_name = call.path("newName");
    return rename_entry(call.app(), *roots, root, rel, new_name);
  });
  table.add_sync("project_create_file", [](Call& call) {
    auto roots = call.inject<ProjectRoots>("roots");
    auto root = call.path("root");
    auto parent = call.path("parent");
    auto name = call.path("name");
    // The last argument picks a file here and a folder in the next command; checks and event
    // handling are shared.
    return create_entry(call.app(), *roots, root, parent, name, false);
  });
  table.add_sync("project_create_folder", [](Call& call) {
    auto roots = call.inject<ProjectRoots>("roots");
    auto root = call.path("root");
    auto parent = call.path("parent");
    auto name = call.path("name");
    return create_entry(call.app(), *roots, root, parent, name, true);
  });
}

}  // namespace oskel
