// host_read_dropped_file against real files, FIFOs, devices and links, with
// drops delivered through the host's listener as the window would.
#include "dropped/read_dropped_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "dropped/dropped_paths.hpp"
#include "support/test_app.hpp"

namespace oskel::dropped {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// Each fixture test writes files into a temporary folder, delivers a Drop event through the host,
// then calls `host_read_dropped_file` and compares the reply with exact bytes or an error text.
// What a drop recorded stays in the app between calls, so the order of drop, file change and read
// is the subject of most cases. The last test skips the app and calls `read_bounded` directly with
// a limit of 5. The 256 byte values built here include NUL, CR and invalid UTF-8, so any text
// conversion on the way would show.
std::string all_bytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

class DroppedReadTest : public ::testing::Test {
 protected:
  testing::TestEnv env;
  testing::TestApp app;
  testing::TempDir tmp;
  fs::path dir;

  void SetUp() override {
    ASSERT_EQ(app.setup(), std::nullopt);
    // Resolved once, so that paths built from `dir` carry no link of the temporary folder's own
    // and only the links a test makes are in play.
    dir = fs::canonical(tmp.path());
  }

  // Nothing is checked here: tests also drop folders, devices and names that do not exist.
  void drop(std::vector<std::string> paths) {
    app.host().deliver_drag_drop({host::DragDropEvent::Kind::Drop, "main", std::move(paths), 0, 0});
  }

  // Inside the fixture this name hides `testing::read_file`, so a test that calls `read_file` goes
  // through the command, not straight to the disk.
  Reply read_file(const std::string& path) { return app.call("host_read_dropped_file", {{"path", path}}); }

  // The ASSERT leaves only this helper, so the calling test goes on to its next path. Bytes are
  // compared inside EXPECT_TRUE to keep a five-million-byte file out of the failure text.
  void expect_bytes(const std::string& path, const std::string& bytes) {
    Reply r = read_file(path);
    ASSERT_EQ(r.kind, Reply::Kind::Bytes) << path << ": " << r.body;
    EXPECT_EQ(r.body.size(), bytes.size()) << path;
    EXPECT_TRUE(r.body == bytes) << path;
  }

  void expect_error(const std::string& path, const std::string& message) {
    Reply r = read_file(path);
    ASSERT_EQ(r.kind, Reply::Kind::Error) << path;
    EXPECT_EQ(r.body, message) << path;
  }
};

TEST_F(DroppedReadTest, ReturnsDroppedFilesByteExact) {
  const std::string bytes = all_bytes() + "@article{a,\n  title={\xc3\xa9t\xc3\xa9}\n}\r\n";
  write_file(dir / "refs.bib", bytes);
  write_file(dir / "empty.ris", "");
  drop({(dir / "refs.bib").string(), (dir / "empty.ris").string()});
  expect_bytes((dir / "refs.bib").string(), bytes);
  // An empty file is a success with no bytes, not an error.
  expect_bytes((dir / "empty.ris").string(), "");
  // The look-up of the path as sent forgives doubled and trailing separators and ".".
  expect_bytes(dir.string() + "//refs.bib", bytes);
  expect_bytes(dir.string() + "/./refs.bib", bytes);
}

TEST_F(DroppedReadTest, ChecksInTheGivenOrder) {
  fs::create_directories(dir / "folder");
  write_file(dir / "folder/inside.bib", "x");
  write_file(dir / "never.bib", "x");
  write_file(dir / "dropped-then-deleted.bib", "x");
  // `missing.bib` is dropped without ever existing, which separates "not dropped" from "dropped
  // but not there".
  drop({(dir / "folder").string(), (dir / "dropped-then-deleted.bib").string(), (dir / "missing.bib").string()});
  fs::remove(dir / "dropped-then-deleted.bib");

  // This file exists, so only the missing drop can be the reason. Two lines further down, a
  // dropped folder is itself unreadable and does not open the files inside it.
  expect_error((dir / "never.bib").string(), kNotDropped);
  expect_error((dir / "missing.bib").string(), kFileNotFound);
  expect_error((dir / "dropped-then-deleted.bib").string(), kFileNotFound);
  expect_error((dir / "folder").string(), kNotReadable);
  expect_error((dir / "folder/inside.bib").string(), kNotDropped);
  // The empty path was never dropped either, yet it is answered as not found rather than as not
  // dropped.
  expect_error("", kFileNotFound);
  // A NUL would end the path for the system: refused before any look-up.
  expect_error((dir / "folder").string() + std::string("\0/x", 3),
               "invalid args `path` for command `host_read_dropped_file`: text contains a NUL character");

  Reply r = app.call("host_read_dropped_file", json::object());
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  // `rfind(..., 0)` looks at position 0 only, which makes this a starts-with test; the wording
  // after the prefix is left open.
  EXPECT_EQ(r.body.rfind("invalid args `path` for command `host_read_dropped_file`", 0), 0u) << r.body;
}

TEST_F(DroppedReadTest, AcceptsExactlyFiveMillionBytes) {
  // The limit is inclusive: exactly `kMaxDroppedFileBytes` is returned whole, one byte more is
  // refused with the same text as a folder.
  const std::string limit(kMaxDroppedFileBytes, 'a');
  write_file(dir / "limit.txt", limit);
  write_file(dir / "over.txt", limit + "b");
  drop({(dir / "limit.txt").string(), (dir / "over.txt").string()});
  expect_bytes((dir / "limit.txt").string(), limit);
  expect_error((dir / "over.txt").string(), kNotReadable);
}

TEST_F(DroppedReadTest, SymbolicLinksRecordLinkAndTarget) {
  fs::create_directories(dir / "real");
  write_file(dir / "real/refs.bib", "target bytes");
  fs::create_symlink(dir / "real/refs.bib", dir / "link.bib");
  fs::create_directory_symlink(dir / "real", dir / "alias");
  // Only the link is dropped; its target becomes readable under its own path as well.
  drop({(dir / "link.bib").string()});
  expect_bytes((dir / "link.bib").string(), "target bytes");
  expect_bytes((dir / "real/refs.bib").string(), "target bytes");
  // Another path resolving to the same file passes by its canonical form.
  expect_bytes((dir / "alias/refs.bib").string(), "target bytes");
  // A relative path is taken from the current folder.
  auto cwd = fs::current_path();
  fs::current_path(dir);
  // `alias` points to `dir/real`, whose parent is `dir`, so `..` leads to `dir/link.bib` whether
  // it is resolved by text or by the system.
  expect_bytes("alias/../link.bib", "target bytes");
  // The current folder belongs to the whole process and is put back before the temporary folder
  // goes. A failed ASSERT in `expect_bytes` does not skip this line.
  fs::current_path(cwd);
}

TEST_F(DroppedReadTest, AFileSwappedAfterTheDropIsNeverRead) {
  testing::TempDir outside;
  write_file(outside.path() / "secret.txt", "secret");
  write_file(dir / "a.bib", "dropped a");
  write_file(dir / "b.bib", "dropped b");
  drop({(dir / "a.bib").string(), (dir / "b.bib").string()});
  // A link to another file put in its place, and another file renamed over it.
  fs::remove(dir / "a.bib");
  fs::create_symlink(outside.path() / "secret.txt", dir / "a.bib");
  // Written while `b.bib` still exists, so the two have different inodes; after the rename the
  // path is the same but the file is not.
  write_file(dir / "b.new", "not the dropped file");
  fs::rename(dir / "b.new", dir / "b.bib");
  expect_error((dir / "a.bib").string(), kChanged);
  expect_error((dir / "b.bib").string(), kChanged);
}

TEST_F(DroppedReadTest, SpecialFilesAreRefusedWithoutWaiting) {
  // A plain blocking open of a FIFO for reading waits until a writer comes, and none does here.
  ASSERT_EQ(::mkfifo((dir / "refs.bib").c_str(), 0600), 0);
  drop({(dir / "refs.bib").string(), "/dev/zero", "/dev/null"});
  auto start = std::chrono::steady_clock::now();
  expect_error((dir / "refs.bib").string(), kNotReadable);
  expect_error("/dev/zero", kNotReadable);
  expect_error("/dev/null", kNotReadable);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(DroppedReadTest, ADropPastTheLimitForgetsEarlierDrops) {
  write_file(dir / "early.bib", "early");
  write_file(dir / "late.bib", "late");
  drop({(dir / "early.bib").string()});
  std::vector<std::string> many;
  // Together with `early.bib` this makes at least 5001 entries. The set is emptied at the start of
  // the next drop, not at the end of this one, so `early.bib` is still readable in between.
  for (int i = 0; i < 5000; ++i) many.push_back((dir / ("absent-" + std::to_string(i))).string());
  drop(many);  // recorded whole: past 4096 entries
  expect_bytes((dir / "early.bib").string(), "early");
  drop({(dir / "late.bib").string()});  // starts by emptying the set
  expect_error((dir / "early.bib").string(), kNotDropped);
  expect_bytes((dir / "late.bib").string(), "late");
}

// The bounded reader is the last step: what it finds at the path is what it
// judges, whatever the earlier checks saw.
TEST(DroppedReadBounded, NeverReadsPastTheLimitNorWaitsOnSpecialFiles) {
  testing::TempDir tmp;
  write_file(tmp / "five", "12345");
  write_file(tmp / "six", "123456");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);

  // Five bytes against a limit of 5: a file exactly at the limit is returned whole.
  auto ok = read_bounded((tmp / "five").string(), 5);
  ASSERT_TRUE(std::holds_alternative<std::string>(ok));
  EXPECT_EQ(std::get<std::string>(ok), "12345");

  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {(tmp / "six").string(), kNotReadable},  // grew past the limit after the size check
      {(tmp / "fifo").string(), kNotReadable},  // swapped for a FIFO: no writer ever comes
      {"/dev/zero", kNotReadable},              // endless device
      {(tmp / "gone").string(), std::string(kCannotRead) + "No such file or directory (os error 2)"},
      {tmp.path().string(), kNotReadable},
  };
  for (const auto& c : cases) {
    auto r = read_bounded(c.path, 5);
    // Checked before `std::get`, which would throw if the reader had returned content.
    ASSERT_TRUE(std::holds_alternative<ReadError>(r)) << c.path;
    EXPECT_EQ(std::get<ReadError>(r).message, c.message) << c.path;
  }
}

}  // namespace
}  // namespace oskel::dropped
