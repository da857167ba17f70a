// The library's commands through the real dispatcher, with the fake host's
// dialogs and, where a store is made, the real stand-in engine.
#include <gtest/gtest.h>

#include "integration/library_support.hpp"
#include "lib/paths.hpp"
#include "library/commands.hpp"

namespace oskel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

fs::path store_root() { return app_data_dir() / "library" / "pdfs"; }

std::string error_of(const Reply& r) {
  // EXPECT is used because ASSERT cannot return from a function with a result. For a reply that is
  // no error the body is still returned, so the caller's comparison shows what came instead.
  EXPECT_TRUE(r.is_error()) << r.body;
  return r.body;
}

// Commands that never need the engine.
class LibraryLocalCommands : public ::testing::Test {
 protected:
  // The order of the members matters: the environment is set up before the app is built and
  // outlives it, as members are destroyed in reverse order.
  testing::TestEnv env;
  testing::TempDir files;
  testing::TestApp app;
  void SetUp() override { register_library_commands(app.table()); }
};

TEST_F(LibraryLocalCommands, BlankArgumentsAreRefusedBeforeAnythingHappens) {
  // error holds the start of the expected message. Where it ends in ": ", the rest is the
  // decoder's own wording, which the test leaves open.
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // The blank values include a tab and U+3000, the ideographic space (E3 80 80), so trimming ASCII
  // spaces would not be enough. The second case has two blank arguments and names paperId, the one
  // checked first.
  const Case cases[] = {
      {"library_attach_pdf", {{"paperId", "   "}}, "paperId must be a non-empty string"},
      {"library_store_pdf", {{"paperId", ""}, {"sourcePath", ""}}, "paperId must be a non-empty string"},
      {"library_store_pdf", {{"paperId", "p"}, {"sourcePath", "\t "}}, "sourcePath must be a non-empty string"},
      {"library_read_pdf", {{"path", " "}}, "path must be a non-empty string"},
      {"library_remove_pdfs", {{"paperId", "\xe3\x80\x80"}}, "paperId must be a non-empty string"},
      {"library_translate_pdf", {{"path", ""}, {"targetLang", "ja"}}, "path must be a non-empty string"},
      // A missing key is the host's refusal, before the blank check.
      {"library_store_pdf", {{"paperId", " "}},
       "invalid args `sourcePath` for command `library_store_pdf`: command library_store_pdf missing required key "
       "sourcePath"},
      {"library_read_pdf", {{"path", 5}}, "invalid args `path` for command `library_read_pdf`: "},
      {"library_translate_pdf", {{"path", "/x"}, {"targetLang", "ja"}, {"pages", {1, -2}}},
       "invalid args `pages` for command `library_translate_pdf`: "},
      {"library_translate_pdf", {{"path", "/x"}, {"targetLang", "ja"}, {"pages", "1"}},
       "invalid args `pages` for command `library_translate_pdf`: "},
  };
  for (const auto& c : cases) {
    std::string e = error_of(app.call(c.command, c.args));
    // rfind with position 0 tries the start of the string alone, so 0 means that the message
    // begins with the expected text.
    EXPECT_EQ(e.rfind(c.error, 0), 0u) << c.command << " " << c.args.dump() << ": " << e;
  }
  // A refusal comes before side effects: no dialog was opened and no store folder was made.
  EXPECT_TRUE(app.host().dialogs().empty());
  EXPECT_FALSE(fs::exists(store_root()));
}

TEST_F(LibraryLocalCommands, PickFromTheEnvironment) {
  {
    // The variable holds one path per line and replaces the dialog. Empty lines are skipped.
    testing::ScopedEnv pick("OSKEL_E2E_PICK_PDFS", "/a.pdf\n\n/b.pdf");
    EXPECT_EQ(app.value("library_pick_pdfs"), json({"/a.pdf", "/b.pdf"}));
  }
  {
    // A newline is the one separator. Spaces and a carriage return can be part of a file name, so
    // they stay in the path.
    testing::ScopedEnv pick("OSKEL_E2E_PICK_PDFS", "/a.pdf\r\n /b c.pdf \n");
    EXPECT_EQ(app.value("library_pick_pdfs"), json({"/a.pdf\r", " /b c.pdf "}));
  }
  EXPECT_TRUE(app.host().dialogs().empty());
  {
    // Empty: the dialog is shown.
    testing::ScopedEnv pick("OSKEL_E2E_PICK_PDFS", "");
    // A null answer stands for a cancelled dialog, which the command turns into an empty list
    // instead of null.
    app.host().queue_dialog_answer(nullptr);
    EXPECT_EQ(app.value("library_pick_pdfs"), json::array());
  }
  auto dialogs = app.host().dialogs();
  // The two picks answered by the variable opened no dialog, so the one recorded here belongs to
  // the empty value.
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0]["title"], "Import PDFs");
  EXPECT_EQ(dialogs[0]["multiple"], true);
  EXPECT_EQ(dialogs[0]["directory"], false);
}

TEST_F(LibraryLocalCommands, PickKeepsPathsAndLocalFileUrlsOnly) {
  // A value inherited from the caller's shell would bypass the dialog and leave the queued answer
  // unused.
  unsetenv("OSKEL_E2E_PICK_PDFS");
  // File URLs are percent-decoded, so %20 becomes a space, and the host localhost counts as this
  // machine. A URL with another host and a web address are dropped, and the rest keep the order of
  // the dialog.
  app.host().queue_dialog_answer({"/home/u/b.pdf", "file:///home/u/My%20Paper.pdf", "file://localhost/x/y.pdf",
                                  "file://server/share/z.pdf", "https://example.org/a.pdf", "/home/u/a.pdf"});
  EXPECT_EQ(app.value("library_pick_pdfs"),
            json({"/home/u/b.pdf", "/home/u/My Paper.pdf", "/x/y.pdf", "/home/u/a.pdf"}));
}

TEST_F(LibraryLocalCommands, ReadIsConfinedToTheStore) {
  write_file(files / "outside.pdf", "%PDF-outside");
  // No store has been made yet, which has an error of its own, given before the path is judged.
  EXPECT_EQ(error_of(app.call("library_read_pdf", {{"path", (files / "outside.pdf").string()}})),
            "library store does not exist yet");

  write_file(store_root() / "p" / "a.pdf", "%PDF-inside\0\xff");
  // "pdfs2" begins with the store's own name, "pdfs", so comparing paths as plain strings would
  // let this file through.
  write_file(store_root().parent_path() / "pdfs2" / "a.pdf", "%PDF-sibling");
  fs::create_symlink(files / "outside.pdf", store_root() / "p" / "escape.pdf");
  // The check has to work on resolved paths. The link lies in the store but leads out of it, and
  // p/../../pdfs2 climbs to the store's parent and down into the sibling. The store folder itself
  // passes the check and fails at the read, as it is a directory.
  const std::pair<fs::path, std::string> refused[] = {
      {files / "outside.pdf", "path is outside the managed library store"},
      {store_root() / "p" / "escape.pdf", "path is outside the managed library store"},
      {store_root().parent_path() / "pdfs2" / "a.pdf", "path is outside the managed library store"},
      {store_root() / "p" / ".." / ".." / "pdfs2" / "a.pdf", "path is outside the managed library store"},
      {store_root() / "p" / "missing.pdf", "file not found"},
      {store_root(), "cannot read PDF: Is a directory (os error 21)"},
  };
  for (const auto& [path, error] : refused)
    EXPECT_EQ(error_of(app.call("library_read_pdf", {{"path", path.string()}})), error) << path;

  Reply ok = app.call("library_read_pdf", {{"path", (store_root() / "p" / "a.pdf").string()}});
  // The PDF comes back as raw bytes and not as JSON.
  ASSERT_EQ(ok.kind, Reply::Kind::Bytes) << ok.body;
  EXPECT_EQ(ok.body, read_file(store_root() / "p" / "a.pdf"));
}

// A reader loading a large document asks for its size, then for pieces: each piece is the file's
// own bytes, cut at its end, and confined as a whole read is.
TEST_F(LibraryLocalCommands, RangeReadsAreTheFilesBytesAndConfined) {
  // After each seventh number the text has a NUL, an FF byte and a newline, which breaks any
  // handling as a C string or as UTF-8. The explicit length 3 keeps the NUL in the std::string.
  std::string content = "%PDF-1.7\n";
  for (int i = 0; content.size() < 200000; ++i) content += std::to_string(i) + (i % 7 ? std::string(" ") : std::string("\0\xff\n", 3));
  write_file(store_root() / "p" / "big.pdf", content);
  const std::string path = (store_root() / "p" / "big.pdf").string();
  EXPECT_EQ(app.value("library_stat_pdf", {{"path", path}}), json({{"size", content.size()}}));
  // The first two ranges meet at 65536. The third asks for 65536 bytes where ten are left and gets
  // ten. Starting at the end or past it gives an empty reply, not an error, as does a length of
  // zero.
  const std::pair<uint64_t, uint64_t> ranges[] = {{0, 65536}, {65536, 65536}, {content.size() - 10, 65536},
                                                  {content.size(), 10}, {content.size() + 5, 10}, {7, 0}};
  for (const auto& [offset, length] : ranges) {
    Reply piece = app.call("library_read_pdf_range", {{"path", path}, {"offset", offset}, {"length", length}});
    ASSERT_EQ(piece.kind, Reply::Kind::Bytes) << offset << " " << piece.body;
    // substr throws when the offset lies past the end, so those ranges are compared with an empty
    // string instead.
    EXPECT_EQ(piece.body, offset >= content.size() ? std::string() : content.substr(offset, length)) << offset;
  }
  // 17u << 20 is 17825792, above the limit of 16777216 (16 MiB). The negative offset is refused
  // while the arguments are decoded, so its message is matched by its start.
  const std::pair<json, std::string> refused[] = {
      {{{"path", path}, {"offset", 0}, {"length", 17u << 20}}, "length must be at most 16777216 bytes"},
      {{{"path", path}, {"offset", -1}, {"length", 10}}, "invalid args `offset` for command `library_read_pdf_range`: "},
      {{{"path", (files / "outside.pdf").string()}, {"offset", 0}, {"length", 10}}, "path is outside the managed library store"},
      {{{"path", store_root().string()}, {"offset", 0}, {"length", 10}}, "cannot read PDF: Is a directory (os error 21)"},
  };
  // The file has to exist before the loop, so that the refusal is about its place and not about a
  // missing file.
  write_file(files / "outside.pdf", "%PDF-outside");
  for (const auto& [args, error] : refused) {
    std::string e = error_of(app.call("library_read_pdf_range", args));
    EXPECT_EQ(e.rfind(error, 0), 0u) << args.dump() << ": " << e;
  }
}

TEST_F(LibraryLocalCommands, RemoveAndClearStayInsideTheStore) {
  write_file(files / "keep" / "precious.pdf", "precious");
  write_file(store_root() / "W1" / "a.pdf", "x");
  // Removing W1 has to delete this link without following it, or precious.pdf would go too.
  fs::create_symlink(files / "keep", store_root() / "W1" / "link");
  fs::create_symlink(files / "keep", store_root() / "W2");  // a paper folder that is a link out

  EXPECT_EQ(app.value("library_remove_pdfs", {{"paperId", "W1"}}), nullptr);
  EXPECT_FALSE(fs::exists(store_root() / "W1"));
  EXPECT_EQ(app.value("library_remove_pdfs", {{"paperId", "W2"}}), nullptr);
  // exists() on the path alone would follow a link to its target. symlink_status looks at the link
  // itself, so this proves that the link is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(store_root() / "W2")));
  // Removing a paper that has no folder counts as success.
  EXPECT_EQ(app.value("library_remove_pdfs", {{"paperId", "never stored"}}), nullptr);
  EXPECT_EQ(error_of(app.call("library_remove_pdfs", {{"paperId", ".."}})),
            "cannot derive a safe path segment from \"..\"");
  EXPECT_EQ(read_file(files / "keep" / "precious.pdf"), "precious");
  // Ids that would name another paper's folder once made safe.
  write_file(store_root() / "keep" / "a.pdf", "paper keep's PDF");
  for (const char* id : {"keep/..", "keep/.", "..keep", "keep..", " keep", "keep/", "ke:ep"}) {
    EXPECT_EQ(error_of(app.call("library_remove_pdfs", {{"paperId", id}})),
              std::string("paper id cannot name a folder: \"") + id + "\"")
        << id;
    // The source path does not exist, so getting the error about the id shows that the id is
    // checked before the source is opened.
    EXPECT_EQ(error_of(app.call("library_store_pdf", {{"paperId", id}, {"sourcePath", "/nowhere/x.pdf"}})),
              std::string("paper id cannot name a folder: \"") + id + "\"")
        << id;
  }
  // Neither command touched the paper whose folder these ids could have been mistaken for.
  EXPECT_EQ(read_file(store_root() / "keep" / "a.pdf"), "paper keep's PDF");

  write_file(store_root() / "W3" / "b.pdf", "x");
  fs::create_symlink(files / "keep", store_root() / "W3" / "link");
  EXPECT_EQ(app.value("library_clear_store"), nullptr);
  EXPECT_FALSE(fs::exists(store_root()));
  // Clearing removes the pdfs folder but leaves its parent in place. A second clear, with no store
  // left, succeeds as well.
  EXPECT_TRUE(fs::is_directory(store_root().parent_path()));
  EXPECT_EQ(app.value("library_clear_store"), nullptr);
  EXPECT_EQ(read_file(files / "keep" / "precious.pdf"), "precious");

  // A folder that cannot be emptied is reported.
  write_file(store_root() / "W4" / "c.pdf", "x");
  // Deleting an entry needs write permission on its folder. Read and execute stay set, so the
  // folder can be listed but not emptied.
  fs::permissions(store_root() / "W4", fs::perms::owner_read | fs::perms::owner_exec);
  // Root is not bound by these permission bits and the removal would succeed, so the check is
  // skipped there.
  if (::geteuid() != 0) {
    EXPECT_EQ(error_of(app.call("library_remove_pdfs", {{"paperId", "W4"}})).rfind("cannot remove PDFs: ", 0), 0u);
    EXPECT_EQ(error_of(app.call("library_clear_store")).rfind("cannot clear library store: ", 0), 0u);
  }
  // The permissions are given back so that the cleanup after the test can delete the folder.
  fs::permissions(store_root() / "W4", fs::perms::owner_all);
}

TEST_F(LibraryLocalCommands, SaveTextFile) {
  // Cancelled: nothing is written.
  app.host().queue_dialog_answer(nullptr);
  EXPECT_EQ(app.value("library_save_text_file", {{"defaultName", "refs.bib"}, {"content", "@article{a}"}}), nullptr);
  auto dialogs = app.host().dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0]["type"], "save");
  EXPECT_EQ(dialogs[0]["title"], "Export");
  EXPECT_EQ(dialogs[0]["defaultName"], "refs.bib");
  EXPECT_TRUE(fs::is_empty(files.path()));

  fs::path target = files / "refs.bib";
  std::string content = "@article{a,\n  title = {\xc3\x89tude}\n}\n";
  // The reply is the path chosen in the dialog. The default name is a suggestion for the dialog
  // and may be empty.
  app.host().queue_dialog_answer(target.string());
  EXPECT_EQ(app.value("library_save_text_file", {{"defaultName", ""}, {"content", content}}), target.string());
  EXPECT_EQ(read_file(target), content);

  // Replacing keeps the file's mode; a shorter text leaves no tail behind.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  app.host().queue_dialog_answer(target.string());
  // The one-byte text replaces a longer one, so a write that did not truncate would leave old
  // bytes after the "x".
  EXPECT_EQ(app.value("library_save_text_file", {{"defaultName", "refs.bib"}, {"content", "x"}}), target.string());
  EXPECT_EQ(read_file(target), "x");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The folders of the chosen path are not created, and the system's error is passed on.
  app.host().queue_dialog_answer((files / "no" / "such" / "dir.bib").string());
  EXPECT_EQ(error_of(app.call("library_save_text_file", {{"defaultName", "a"}, {"content", "x"}})),
            "cannot save file: No such file or directory (os error 2)");
  // An answer that is no local file is treated like a cancelled dialog: the reply is null and not
  // an error.
  app.host().queue_dialog_answer("https://example.org/refs.bib");
  EXPECT_EQ(app.value("library_save_text_file", {{"defaultName", "a"}, {"content", "x"}}), nullptr);
}

TEST_F(LibraryLocalCommands, APickedFileSwappedAfterThePickIsNeverCopied) {
  unsetenv("OSKEL_E2E_PICK_PDFS");
  write_file(files / "secret.txt", "secret");
  write_file(files / "a.pdf", "%PDF-picked");
  write_file(files / "b.pdf", "%PDF-picked");
  app.host().queue_dialog_answer({(files / "a.pdf").string(), (files / "b.pdf").string()});
  // Both files are approved by this pick. The swaps below happen between the pick and the copy.
  ASSERT_EQ(app.value("library_pick_pdfs").size(), 2u);
  fs::remove(files / "a.pdf");
  // The first swap puts a link to another file under the picked name.
  fs::create_symlink(files / "secret.txt", files / "a.pdf");
  write_file(files / "b.new", "%PDF-other");
  // The second swap is a rename over the picked file, which leaves a regular PDF of the same name
  // but a different file underneath. Looking for links alone would miss it, so the file's identity
  // has to be compared.
  fs::rename(files / "b.new", files / "b.pdf");
  for (const char* name : {"a.pdf", "b.pdf"})
    EXPECT_EQ(error_of(app.call("library_store_pdf", {{"paperId", "W1"}, {"sourcePath", (files / name).string()}})),
              "cannot copy PDF: the file was replaced since it was picked")
        << name;
  // The refusal also leaves no partial copy in the paper's folder.
  EXPECT_FALSE(fs::exists(store_root() / "W1" / "a.pdf"));
  EXPECT_FALSE(fs::exists(store_root() / "W1" / "b.pdf"));
}

TEST_F(LibraryLocalCommands, AttachCancelledOrRemoteRepliesNull) {
  app.host().queue_dialog_answer(nullptr);
  EXPECT_EQ(app.value("library_attach_pdf", {{"paperId", "W1"}}), nullptr);
  // Attaching needs a local file, so a web address ends like a cancelled dialog.
  app.host().queue_dialog_answer("https://example.org/a.pdf");
  EXPECT_EQ(app.value("library_attach_pdf", {{"paperId", "W1"}}), nullptr);
  // A file URL whose path holds a NUL byte would be cut short there.
  unsetenv("OSKEL_E2E_PICK_PDFS");
  write_file(files / "a.pdf", "%PDF-a");
  // %00 decodes to a NUL byte. System calls take the path up to that byte, so they would open
  // a.pdf although the address names something else.
  app.host().queue_dialog_answer("file://" + (files / "a.pdf").string() + "%00.evil");
  EXPECT_EQ(error_of(app.call("library_attach_pdf", {{"paperId", "W1"}})), "the chosen file's address holds a NUL byte");
  // The pick command allows several files, so its answer is a list, while attach gets a single
  // string.
  app.host().queue_dialog_answer({"file://" + (files / "a.pdf").string() + "%00.evil"});
  EXPECT_EQ(error_of(app.call("library_pick_pdfs")), "the chosen file's address holds a NUL byte");
  auto dialogs = app.host().dialogs();
  // Three attach calls and one pick each opened a dialog, and the queued answers were used in that
  // order.
  ASSERT_EQ(dialogs.size(), 4u);
  EXPECT_EQ(dialogs[0]["title"], "Attach PDF");
  EXPECT_EQ(dialogs[0]["multiple"], false);
  EXPECT_FALSE(fs::exists(store_root()));
}

}  // namespace
}  // namespace oskel
