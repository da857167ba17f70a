/*
 * Checks the managed PDF store from naming to removal. A copy turns the paper id and the source's
 * file name into safe path segments, makes the paper's folder and puts the file there whole or not
 * at all; reads go through a resolver that admits only paths inside the store once links are
 * followed. Removal, atomic writing and whole-file reading are tested on their own. Error texts
 * are compared exactly, so rewording one breaks tests here. Functions that return an error code
 * are checked with EXPECT_FALSE, where false means success.
 */
#include "library/store.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <fstream>

#include "lib/paths.hpp"
#include "support/test_app.hpp"

namespace oskel::library {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

using testing::read_file;
using testing::write_file;

// A slash or backslash becomes a space, while a colon or control character is simply removed, so
// "a/b:c" gives "a bc". White space then collapses to single spaces, and dots and spaces at the
// ends are trimmed. Two limits apply: 120 characters and 255 bytes.
TEST(LibrarySanitize, Table) {
  struct Case {
    std::string input;
    std::string expect;  // empty: the segment error
  };
  const std::string letters130 = repeat("a", 130);
  // Three bytes per character make the byte limit bite first: 120 of them need 360 bytes, and 85
  // fill 255 exactly. With 84 there are 252 bytes used, so "ab" still fits, whereas a 2-byte
  // character after 85 would reach 257 and is dropped whole.
  const std::string cjk = "\xe8\xab\x96";  // one CJK character, 3 bytes
  const Case cases[] = {
      {"a/b:c", "a bc"},
      {"Paper: Final.pdf", "Paper Final.pdf"},
      {"two  \t  words", "two words"},
      {"x\xc2\xa0\xe3\x80\x80y", "x y"},  // no-break space and ideographic space collapse
      {"..hidden", "hidden"},
      {"report. . .", "report"},
      {"  padded  ", "padded"},
      {"back\\slash", "back slash"},
      {"tab\tinside", "tabinside"},  // control characters are dropped, not spaced
      {"\xc3\xa9t\xc3\xa9 \xe2\x80\x94 r\xc3\xa9sum\xc3\xa9", "\xc3\xa9t\xc3\xa9 \xe2\x80\x94 r\xc3\xa9sum\xc3\xa9"},
      {letters130, repeat("a", 120)},
      {repeat("a", 119) + ". b", repeat("a", 119)},
      {repeat("\xc3\xa9", 130), repeat("\xc3\xa9", 120)},  // 120 characters, 240 bytes
      {repeat(cjk, 120), repeat(cjk, 85)},                  // cut to 255 bytes on a character boundary
      {repeat(cjk, 84) + "ab", repeat(cjk, 84) + "ab"},     // 254 bytes fit
      {repeat(cjk, 85) + "\xc3\xa9", repeat(cjk, 85)},      // a 2-byte character would pass 255
      {"..", ""},
      {"...", ""},
      {"???", ""},
      {" . . ", ""},
      {"", ""},
      {"/", ""},
  };
  // The row with 119 letters and ". b" shows that trimming also follows the cut: the first 120
  // characters end in a dot, and removing it leaves 119.
  for (const auto& c : cases) {
    auto r = sanitize_segment(c.input);
    // An empty expectation stands for refusal, since an empty segment would name the parent folder
    // itself. The message quotes the input as it was given.
    if (c.expect.empty()) {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), "cannot derive a safe path segment from \"" + c.input + "\"");
    } else {
      ASSERT_TRUE(r) << c.input << ": " << r.error();
      EXPECT_EQ(*r, c.expect) << c.input;
      EXPECT_LE(r->size(), kSegmentMaxBytes);
    }
  }
}

TEST(LibrarySanitize, EveryCutNameFitsTheFileSystem) {
  testing::TempDir dir;
  // Units of one to four bytes. With the 4-byte one, 63 characters take 252 bytes and a 64th would
  // pass 255, so the cut has to fall short of the limit.
  for (auto unit : {"a", "\xc3\xa9", "\xe8\xab\x96", "\xf0\x9f\x93\x84"}) {
    auto r = sanitize_segment(repeat(unit, 200) + ".pdf");
    ASSERT_TRUE(r);
    write_file(dir.path() / *r, "x");
    EXPECT_TRUE(fs::exists(dir.path() / *r)) << unit;
  }
}

// Blank is meant in the Unicode sense: the no-break space and the ideographic space count as white
// space, just as they do when a segment is sanitised.
TEST(LibraryBlank, Table) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank("   "));
  EXPECT_TRUE(is_blank("\t\n\r "));
  EXPECT_TRUE(is_blank("\xc2\xa0\xe3\x80\x80"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("."));
}

// A trailing slash or "/." is ignored, so "/a/b.pdf/." still names b.pdf. A path that ends in ".."
// or has no component beyond the root has no name to store under.
TEST(LibrarySourceName, Table) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/a/b.pdf", "b.pdf"}, {"b.pdf", "b.pdf"},   {"/a/b.pdf/", "b.pdf"}, {"/a/b.pdf/.", "b.pdf"},
      {"/", std::nullopt},   {"", std::nullopt},   {"/a/..", std::nullopt}, {"..", std::nullopt},
      {".", std::nullopt},   {"/a/./b", "b"},
  };
  for (const auto& [in, expect] : cases) EXPECT_EQ(source_file_name(in), expect) << in;
}

// env is set up before a test body runs, so the store lies in that test's own data folder. root()
// only names the folder and does not create it; a test that needs it has to copy or write
// something first.
class LibraryStoreTest : public ::testing::Test {
 protected:
  testing::TestEnv env;
  testing::TempDir outside;
  fs::path root() { return *pdf_store_dir(); }
};

TEST_F(LibraryStoreTest, StoreRootIsUnderTheDataFolder) {
  EXPECT_EQ(root(), app_data_dir() / "library" / "pdfs");
  EXPECT_EQ(root(), env.root() / "data" / "com.oskel.desktop" / "library" / "pdfs");
}

TEST_F(LibraryStoreTest, CopiesUnderSanitisedNamesAndReplacesSameName) {
  write_file(outside / "Paper: Final.pdf", "first");
  auto dest = copy_pdf_into_library(root(), "W123", outside / "Paper: Final.pdf");
  ASSERT_TRUE(dest) << dest.error();
  EXPECT_EQ(*dest, root() / "W123" / "Paper Final.pdf");
  EXPECT_EQ(read_file(*dest), "first");

  // Another source whose name sanitises the same replaces the first copy.
  write_file(outside / "other" / "Paper Final.pdf", "second");
  // Last one wins: the stored name is all that tells two sources of the same paper apart, and no
  // number is added to keep both.
  auto again = copy_pdf_into_library(root(), "W123", outside / "other" / "Paper Final.pdf");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *dest);
  EXPECT_EQ(read_file(*dest), "second");

  // Nothing but the copies is left in the folder (no temporary files).
  size_t entries = std::distance(fs::directory_iterator(root() / "W123"), fs::directory_iterator());
  EXPECT_EQ(entries, 1u);
}

TEST_F(LibraryStoreTest, StoringAFileOntoItselfKeepsItsContent) {
  write_file(outside / "a.pdf", "%PDF-1.4 content");
  auto dest = copy_pdf_into_library(root(), "p", outside / "a.pdf");
  ASSERT_TRUE(dest);
  // Source and destination are the same file here. Opening the destination for writing before the
  // source has been read would empty it.
  auto self = copy_pdf_into_library(root(), "p", *dest);
  ASSERT_TRUE(self) << self.error();
  EXPECT_EQ(*self, *dest);
  EXPECT_EQ(read_file(*dest), "%PDF-1.4 content");
}

TEST_F(LibraryStoreTest, AFailedCopyLeavesThePreviousCopy) {
  write_file(outside / "v1" / "a.pdf", "good");
  auto dest = copy_pdf_into_library(root(), "p", outside / "v1" / "a.pdf");
  ASSERT_TRUE(dest);

  // A file-size limit below the new source's size stops the copy half way.
  write_file(outside / "v2" / "a.pdf", std::string(2 << 20, 'n'));
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Passing the file-size limit raises SIGXFSZ, which ends the process by default. Once it is
  // ignored, the write returns an error that the copy can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto bad = copy_pdf_into_library(root(), "p", outside / "v2" / "a.pdf");
  // Limit and handler are restored before the first assertion on the result, because a failed
  // ASSERT returns from the test and would leave them in force for the tests that follow.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(bad);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // message comes from the system.
  EXPECT_EQ(bad.error().rfind("cannot copy PDF: ", 0), 0u) << bad.error();
  EXPECT_EQ(read_file(*dest), "good");
  size_t entries = std::distance(fs::directory_iterator(root() / "p"), fs::directory_iterator());
  EXPECT_EQ(entries, 1u);  // the partial temporary file is gone

  // A folder as the source fails before anything is written.
  fs::create_directories(outside / "dir" / "a.pdf");
  auto folder = copy_pdf_into_library(root(), "p", outside / "dir" / "a.pdf");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().rfind("cannot copy PDF: ", 0), 0u);
  EXPECT_EQ(read_file(*dest), "good");
}

TEST_F(LibraryStoreTest, CopyFailures) {
  // The paper's folder is made before the source is opened, so a missing source still leaves an
  // empty folder behind.
  auto missing = copy_pdf_into_library(root(), "p", outside / "missing.pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot copy PDF: No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_directory(root() / "p"));  // the folder stays created

  auto no_name = copy_pdf_into_library(root(), "p", "/");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error(), "source path has no file name");

  auto dots = copy_pdf_into_library(root(), "p", outside / "x" / "..");
  ASSERT_FALSE(dots);
  EXPECT_EQ(dots.error(), "source path has no file name");

  // The id becomes a folder name and passes through the same sanitiser as file names. With its
  // dots trimmed ".." has nothing left, so it is refused and cannot lead to the store's parent.
  auto bad_id = copy_pdf_into_library(root(), "..", outside / "a.pdf");
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error(), "cannot derive a safe path segment from \"..\"");
  EXPECT_FALSE(fs::exists(root().parent_path() / "a.pdf"));

  // A valid name on disk, but each of its characters is removed by the sanitiser, so there is
  // nothing to store it under.
  write_file(outside / "???", "x");
  auto bad_name = copy_pdf_into_library(root(), "p", outside / "???");
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error(), "cannot derive a safe path segment from \"???\"");

  // The store's parent is a file: the folder cannot be made.
  write_file(env.root() / "blocked" / "com.oskel.desktop", "not a folder");
  auto blocked = copy_pdf_into_library(env.root() / "blocked" / "com.oskel.desktop" / "library" / "pdfs", "p",
                                       outside / "a.pdf");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "cannot create library folder: Not a directory (os error 20)");
}

TEST_F(LibraryStoreTest, NonUtf8SourceNamesAreStoredLossily) {
  // The lone byte 0xE9 is not valid UTF-8. The source has to be opened by its raw bytes, while the
  // stored name gets U+FFFD (EF BF BD) in place of that byte.
  write_file(outside / "caf\xe9.pdf", "x");
  auto dest = copy_pdf_into_library(root(), "p", outside / "caf\xe9.pdf");
  ASSERT_TRUE(dest) << dest.error();
  EXPECT_EQ(dest->filename(), "caf\xef\xbf\xbd.pdf");
}

TEST_F(LibraryStoreTest, Confinement) {
  // Before the first copy every read is refused the same way.
  write_file(outside / "a.pdf", "x");
  // Even the root's own path is refused while the folder is absent, as there is no real location
  // to compare against.
  EXPECT_EQ(resolve_in_store((outside / "a.pdf").string()).error(), "library store does not exist yet");
  EXPECT_EQ(resolve_in_store(root().string()).error(), "library store does not exist yet");

  auto stored = copy_pdf_into_library(root(), "p", outside / "a.pdf");
  ASSERT_TRUE(stored);
  // Two links inside the store differ only in their target: link-out.pdf leaves the store and is
  // refused, link-in.pdf stays within it and resolves to a.pdf.
  fs::create_symlink(outside / "a.pdf", root() / "p" / "link-out.pdf");
  fs::create_symlink(*stored, root() / "p" / "link-in.pdf");
  fs::create_symlink(outside.path(), root() / "dir-out");
  // pdfs2 begins with the store's own folder name, so a comparison by string prefix alone would
  // admit it.
  write_file(root().parent_path() / "pdfs2" / "sibling.pdf", "x");
  write_file(root().parent_path() / "loose.pdf", "x");

  struct Case {
    std::string path;
    std::string expect;  // canonical path, or the error text
    bool ok;
  };
  // Expected paths are built from the canonical root, because the resolver returns paths with
  // links and ".." already worked out.
  const std::string store = fs::canonical(root()).string();
  const Case cases[] = {
      {stored->string(), (fs::canonical(root()) / "p" / "a.pdf").string(), true},
      {root().string(), store, true},                      // the store root itself
      {(root() / "p" / ".." / "p" / "a.pdf").string(), store + "/p/a.pdf", true},
      {(root() / "p" / "link-in.pdf").string(), store + "/p/a.pdf", true},
      {(root() / "p" / ".." / ".." / "loose.pdf").string(), "path is outside the managed library store", false},
      {(root() / "p" / "link-out.pdf").string(), "path is outside the managed library store", false},
      {(root() / "dir-out" / "a.pdf").string(), "path is outside the managed library store", false},
      {(root().parent_path() / "pdfs2" / "sibling.pdf").string(), "path is outside the managed library store", false},
      {(outside / "a.pdf").string(), "path is outside the managed library store", false},
      {(root() / "p" / "missing.pdf").string(), "file not found", false},
  };
  // Each path outside gets the same text whichever way it leaves the store. Only a path that would
  // lie inside and does not exist is reported as not found.
  for (const auto& c : cases) {
    auto r = resolve_in_store(c.path);
    if (c.ok) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(r->string(), c.expect) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path << " resolved to " << r->string();
      EXPECT_EQ(r.error(), c.expect) << c.path;
    }
  }
}

// The root has to be resolved as well as the path asked for. If only the path were, it would point
// into real-store and look as if it lay outside.
TEST_F(LibraryStoreTest, SymlinkedStoreRootIsStillTheStore) {
  // Only the parent is made, since the link created below takes the place of the store folder
  // itself.
  fs::create_directories(root().parent_path());
  fs::create_directories(outside / "real-store" / "p");
  write_file(outside / "real-store" / "p" / "a.pdf", "x");
  fs::create_symlink(outside / "real-store", root());
  auto r = resolve_in_store((root() / "p" / "a.pdf").string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, fs::canonical(outside / "real-store" / "p" / "a.pdf"));
}

// A link is removed as an entry of its folder and its target is left alone, both when it is the
// path passed in and when it is met further down.
TEST_F(LibraryStoreTest, RemovalNeverFollowsLinksOut) {
  write_file(outside / "keep" / "precious.pdf", "precious");
  write_file(outside / "keep.pdf", "precious");
  write_file(root() / "p" / "a.pdf", "x");
  fs::create_symlink(outside / "keep", root() / "p" / "dir-link");
  fs::create_symlink(outside / "keep.pdf", root() / "p" / "file-link.pdf");
  // A paper folder that is itself a link out of the store.
  fs::create_symlink(outside / "keep", root() / "linked-paper");

  EXPECT_FALSE(remove_tree_no_follow(root() / "linked-paper"));
  // Checked through symlink_status, so that the link itself has to be gone; a plain exists would
  // look at its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "linked-paper")));
  EXPECT_EQ(read_file(outside / "keep" / "precious.pdf"), "precious");

  EXPECT_FALSE(remove_tree_no_follow(root() / "p"));
  EXPECT_FALSE(fs::exists(root() / "p"));
  EXPECT_EQ(read_file(outside / "keep" / "precious.pdf"), "precious");
  EXPECT_EQ(read_file(outside / "keep.pdf"), "precious");

  fs::create_directories(root() / "q");
  fs::create_symlink(outside / "keep", root() / "q" / "dir-link");
  // The same rule from the top: the whole store goes, with a link to a folder still inside it.
  EXPECT_FALSE(remove_tree_no_follow(root()));
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_TRUE(fs::is_directory(root().parent_path()));  // "library" stays
  EXPECT_EQ(read_file(outside / "keep" / "precious.pdf"), "precious");

  EXPECT_FALSE(remove_tree_no_follow(root()));  // missing counts as success
}

// The new content must take over the old file's mode and must end up in the file that a link leads
// to, and a failed write may not leave a temporary file.
TEST_F(LibraryStoreTest, AtomicWriteKeepsModeAndWritesThroughLinks) {
  fs::path target = outside / "refs.bib";
  EXPECT_FALSE(write_file_atomically(target, "one"));
  EXPECT_EQ(read_file(target), "one");

  // Mode 0640, set by hand. A replacement file would have its own mode unless the old one is
  // carried over.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(write_file_atomically(target, "two"));
  EXPECT_EQ(read_file(target), "two");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  fs::create_symlink(target, outside / "link.bib");
  // Replacing the path as given would turn the link into a plain file and leave refs.bib at "two",
  // so the link is followed before the replacement.
  EXPECT_FALSE(write_file_atomically(outside / "link.bib", "three"));
  EXPECT_TRUE(fs::is_symlink(outside / "link.bib"));
  EXPECT_EQ(read_file(target), "three");

  fs::create_directories(outside / "folder");
  auto ec = write_file_atomically(outside / "folder", "x");
  EXPECT_EQ(ec.message(), "Is a directory");
  EXPECT_EQ(write_file_atomically(outside / "missing" / "x.bib", "x").message(), "No such file or directory");
  // Counted after both failures too, so a temporary file left by either the folder case or an
  // earlier write would show.
  size_t entries = std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator());
  EXPECT_EQ(entries, 3u);  // refs.bib, link.bib, folder: no temporary files left
}

TEST_F(LibraryStoreTest, ReadWholeFile) {
  // 3 MiB and 7 bytes, so the length is no round multiple of a block size and a short last block
  // has to be read as well.
  std::string data(3 * 1024 * 1024 + 7, '\0');
  // As 31 is odd, i * 31 runs through all 256 byte values before it repeats, zero bytes and line
  // ends included, so a reader that stops at or alters one of them fails.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  write_file(outside / "big.pdf", data);
  std::string out;
  EXPECT_FALSE(read_whole_file(outside / "big.pdf", out));
  EXPECT_EQ(out, data);
  // Opening a folder for reading can succeed on Linux, and the error then comes from the read
  // itself, so that result has to be passed on too.
  EXPECT_EQ(read_whole_file(outside.path(), out).message(), "Is a directory");
  EXPECT_EQ(read_whole_file(outside / "none", out).message(), "No such file or directory");
  // Files whose size the folder listing does not tell still read whole.
  EXPECT_FALSE(read_whole_file("/proc/self/status", out));
  // Files under /proc report a size of zero, so a reader that trusted the size would return
  // nothing; it has to read until the end of the file.
  EXPECT_NE(out.find("Name:"), std::string::npos);
}

}  // namespace
}  // namespace oskel::library
