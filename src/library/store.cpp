/*
 * Keeps PDF copies in one folder per paper and does the file work around them: naming, copying,
 * confining reads, removing and exporting. Names pass through sanitize_segment before they become
 * part of a store path, and paper_folder also refuses an id that this would change. Both writers
 * fill a new temporary file beside the destination, sync it, close it and only then rename it, so
 * an error before the rename leaves the old file as it was. No state is kept between calls; the
 * functions block, and errors come back as values.
 */
#include "library/store.hpp"

#include "lib/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "lib/paths.hpp"
#include "lib/path_compare.hpp"
#include "lib/text.hpp"

namespace oskel::library {

namespace fs = std::filesystem;

namespace {

// Eight random bytes become 16 hexadecimal digits, which keeps temporary names of concurrent
// writes apart; O_EXCL at the open catches a clash.
std::string random_suffix() {
  std::random_device rd;
  unsigned char bytes[8];
  for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  return hex_encode(std::span<const unsigned char>(bytes, sizeof bytes));
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

Result<fs::path> pdf_store_dir() { return app_data_dir() / "library" / "pdfs"; }

Result<std::string> sanitize_segment(std::string_view input) {
  // Cut by bytes too, so that long non-ASCII names still fit a file-system name.
  std::string out = sanitize_segment_within(input, kSegmentMaxChars, kSegmentMaxBytes);
  if (out.empty()) return Result<std::string>::fail("cannot derive a safe path segment from \"" + std::string(input) + "\"");
  return out;
}

Result<std::string> paper_folder(std::string_view paper_id) {
  auto folder = sanitize_segment(paper_id);
  // An id that sanitising alters is refused, not corrected: ".x" would lose its dot and share the
  // folder of the paper "x". A failed sanitize_segment skips this test and its own error is
  // returned below.
  if (folder && *folder != paper_id)
    return Result<std::string>::fail("paper id cannot name a folder: \"" + std::string(paper_id) + "\"");
  return folder;
}

std::optional<std::string> source_file_name(const fs::path& source) {
  std::optional<std::string> last;
  for (const auto& part : source.relative_path()) {
    std::string s = part.native();
    if (s.empty() || s == ".") continue;
    // A ".." cancels the name before it, but a later part can set one again: "a/.." gives nothing,
    // while "a/../b.pdf" gives "b.pdf".
    last = s == ".." ? std::nullopt : std::optional<std::string>(s);
  }
  return last;
}

Result<fs::path> copy_pdf_into_library(const fs::path& store_root, std::string_view folder_name,
                                       const fs::path& source, std::optional<FileIdentity> picked) {
  using R = Result<fs::path>;
  auto folder = paper_folder(folder_name);
  if (!folder) return R::fail(folder.error());

  fs::path paper_dir = store_root / *folder;
  std::error_code ec;
  fs::create_directories(paper_dir, ec);
  if (ec) return R::fail("cannot create library folder: " + os_error_text(ec));

  auto name = source_file_name(source);
  if (!name) return R::fail("source path has no file name");
  // A file name on disk may hold bytes that are not UTF-8, so it is made valid text before it is
  // filtered.
  auto stored = sanitize_segment(utf8_lossy(*name));
  if (!stored) return R::fail(stored.error());
  // Sources with the same sanitised name share this path within a paper, so a later copy replaces
  // the earlier one.
  fs::path dest = paper_dir / *stored;

  // The source is opened once, here, never through a link in its last
  // component, and only while it is still the file that was picked.
  if (!picked) {
    struct stat st {};
    // c_str() ends at the first NUL, so stat would look at a different, shorter path.
    if (source.native().find('\0') != std::string::npos) return R::fail("cannot copy PDF: " + os_error_text(ENOENT));
    if (::stat(source.c_str(), &st) != 0) return R::fail("cannot copy PDF: " + os_error_text(errno));
    // stat follows links, so this identity belongs to the file a link points to, the same one
    // canonical leads to below.
    picked = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }
  fs::path real = fs::canonical(source, ec);
  if (ec) return R::fail("cannot copy PDF: " + os_error_text(ec));
  Fd in;
  if (int err = open_identified(real, *picked, in))
    return R::fail(err == ESTALE ? std::string("cannot copy PDF: the file was replaced since it was picked")
                                 : "cannot copy PDF: " + os_error_text(err));
  // The checks use the open descriptor, not the path, so they describe the very file that is read
  // below.
  struct stat src {};
  if (::fstat(in.get(), &src) != 0) return R::fail("cannot copy PDF: " + os_error_text(errno));
  if (!S_ISREG(src.st_mode)) return R::fail("cannot copy PDF: " + os_error_text(S_ISDIR(src.st_mode) ? EISDIR : EINVAL));
  // Storing a file onto itself must not truncate it.
  struct stat dst {};
  // Device and inode are compared instead of paths, so a hard link or a symbolic link at the
  // destination is recognised as the same file too.
  if (::stat(dest.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return dest;

  // The temporary name starts with "." so no sanitised name can meet it.
  fs::path temp = paper_dir / (".oskel-copy-" + random_suffix());
  int err = 0;
  {
    // O_EXCL refuses a name that already exists, so a failure here has left no temporary file to
    // unlink.
    Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!out.valid()) return R::fail("cannot copy PDF: " + os_error_text(errno));
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(in.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      if (n <= 0) break;
      if ((err = write_all(out.get(), std::string_view(buf, static_cast<size_t>(n))))) break;
    }
    // Data is flushed before the rename, so that the final name does not come to stand for
    // contents not yet written to disk.
    if (!err && ::fsync(out.get()) != 0) err = errno;
    // close can report a late write error, so its result counts as part of the copy.
    if (!err && ::close(out.release()) != 0) err = errno;
  }
  // Both names lie in the paper's folder, so the rename replaces the destination in one step and a
  // reader finds either the old file or the complete new one.
  if (!err && ::rename(temp.c_str(), dest.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    return R::fail("cannot copy PDF: " + os_error_text(err));
  }
  return dest;
}

Result<fs::path> resolve_in_store(std::string_view path) {
  using R = Result<fs::path>;
  auto root = pdf_store_dir();
  if (!root) return R::fail(root.error());
  std::error_code ec;
  // Both sides of the comparison must be canonical: if the data folder is reached through a link,
  // a resolved path would not begin with the unresolved root.
  fs::path canonical_root = fs::canonical(*root, ec);
  if (ec) return R::fail("library store does not exist yet");
  // The system would read the path only up to a NUL.
  if (path.find('\0') != std::string_view::npos) return R::fail("file not found");
  // Links and ".." are resolved before the comparison, so a link inside the store that points
  // elsewhere is judged by its target. canonical fails for a missing file, so only existing paths
  // get through.
  fs::path canonical = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return R::fail("file not found");
  if (!path_starts_with(canonical.native(), canonical_root.native())) return R::fail("path is outside the managed library store");
  return canonical;
}

std::error_code remove_tree_no_follow(const fs::path& dir) {
  // libstdc++'s remove_all walks with O_NOFOLLOW and unlinkat relative to
  // each opened folder: a link, the top one included, is unlinked, never
  // entered. The store tests hold it to that.
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) ec.clear();
  return ec;
}

std::error_code write_file_atomically(const fs::path& target, std::string_view content) {
  std::error_code ec;
  fs::path real = target;
  // A rename onto a link would replace the link itself, so the path behind it is found first and
  // the temporary file goes into that folder.
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return ec;
    real = resolved;
  }
  fs::path dir = real.parent_path();
  // A bare name such as "notes.txt" has an empty parent, which means the current folder.
  if (dir.empty()) dir = ".";
  fs::path temp = dir / (".oskel-save-" + random_suffix());

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  // The argument last_error() is evaluated before this body runs, so errno is saved before close
  // and unlink can change it.
  auto fail = [&](std::error_code e) {
    ::close(fd);
    ::unlink(temp.c_str());
    return e;
  };
  // A replaced file keeps its permissions.
  struct stat st {};
  // fchmod is not subject to the umask, unlike the mode given to open. The mask drops the file
  // type bits: 0100640 becomes 0640.
  if (::stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode & 07777) != 0)
    return fail(last_error());
  if (int err = write_all(fd, content)) return fail(std::error_code(err, std::system_category()));
  if (::fsync(fd) != 0) return fail(last_error());
  // This path does not use fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    auto e = last_error();
    ::unlink(temp.c_str());
    return e;
  }
  if (::rename(temp.c_str(), real.c_str()) != 0) {
    auto e = last_error();
    ::unlink(temp.c_str());
    return e;
  }
  return {};
}

std::error_code read_whole_file(const fs::path& path, std::string& out) {
  ReadOutcome read = read_file_bounded(path, out, std::numeric_limits<size_t>::max() - 1, false);
  if (read.status == ReadStatus::Failed) return {read.error, std::system_category()};
  return {};
}

std::error_code read_file_range(const fs::path& path, uint64_t offset, size_t length, std::string& out,
                                uint64_t& size) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return last_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
  // The size is set before any early return for the offset, so a call with length 0 serves as a
  // plain size query.
  size = static_cast<uint64_t>(st.st_size);
  out.clear();
  if (offset >= size) return {};
  // With size 1000, offset 900 and length 300 this gives min(300, 100) = 100 bytes. The check
  // above keeps the subtraction from wrapping below zero.
  out.resize(static_cast<size_t>(std::min<uint64_t>(length, size - offset)));
  size_t done = 0;
  while (done < out.size()) {
    // pread may return fewer bytes than asked, so each round continues at offset + done.
    ssize_t n = ::pread(fd.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<size_t>(n);
  }
  // Cuts off the unfilled tail when the file ended earlier than its size promised.
  out.resize(done);
  return {};
}

}  // namespace oskel::library
