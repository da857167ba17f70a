"""File-system service: authorised roots and confined tree, read, write and search inside them."""

import codecs
import errno
import os
import re
import secrets
import stat
import threading

from .errors import ApiError

SKIPPED_NAMES = {".git", ".DS_Store", "node_modules", "__pycache__"}
MAX_TREE_ENTRIES = 20000
MAX_DEPTH = 32
MAX_READ_BYTES = 10 * 1024 * 1024
MAX_SEARCH_FILE_BYTES = 2 * 1024 * 1024
MAX_MATCHES = 2000
MAX_PREVIEW_CHARS = 1000
SNIFF_BYTES = 8192

# Read once at import, before any request thread exists: os.umask is process-wide.
_UMASK = os.umask(0)
os.umask(_UMASK)


def _inside(path, root):
    """Component-wise containment of two real paths."""
    return path == root or path.startswith(root.rstrip(os.sep) + os.sep)


def display_name(name):
    """A file name as text: bytes that are not UTF-8 (kept by the file system
    as surrogate escapes) become U+FFFD, so a reply can always be encoded."""
    return name.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def _open_error(exc):
    """The usual message for a failed open during a confined walk."""
    if exc.errno in (errno.ELOOP, errno.ENOTDIR):
        return ApiError(403, "path escapes the project root")
    if exc.errno == errno.ENOENT:
        return ApiError(404, "file not found")
    if exc.errno in (errno.EACCES, errno.EPERM):
        return ApiError(403, "permission denied")
    return ApiError(500, f"cannot open file: {os.strerror(exc.errno)}")


def _is_git_dir_name(name):
    return name.lower() == ".git"


def is_text_fd(fd):
    """Whether an open file is text an editor may open (small, UTF-8, no NUL)."""
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode) or st.st_size > MAX_READ_BYTES:
            return False
        head = os.pread(fd, SNIFF_BYTES, 0)
    except OSError:
        return False
    if b"\x00" in head:
        return False
    try:
        codecs.getincrementaldecoder("utf-8")().decode(head, final=False)
    except UnicodeDecodeError:
        return False
    return True


class FsService:
    KIND = "fs_root"

    def __init__(self, store):
        self._store = store
        self._lock = threading.Lock()
        self._roots = {r["root"] for r in store.list(self.KIND)}

    # -- roots ---------------------------------------------------------------

    def authorize(self, root_text):
        if not isinstance(root_text, str) or not root_text.strip():
            raise ApiError(422, "field 'root' is required")
        if not os.path.isabs(root_text):
            raise ApiError(422, f"root must be an absolute path: {root_text}")
        if not os.path.isdir(root_text):
            raise ApiError(404, f"folder not found: {root_text}")
        real = os.path.realpath(root_text)
        with self._lock:
            if real not in self._roots:
                self._roots.add(real)
                self._store.put(self.KIND, real, {"root": real})
        return real

    def _real_inside_roots(self, text, refusal):
        """Real path of `text`; 403 with `refusal` unless it lies inside an authorised root."""
        real = os.path.realpath(text)
        with self._lock:
            ok = any(_inside(real, r) for r in self._roots)
        if not ok:
            raise ApiError(403, refusal)
        return real

    def authorized_root(self, root_text):
        """Real path of `root_text` when it is, or lies inside, an authorised root."""
        if not isinstance(root_text, str) or not root_text:
            raise ApiError(422, "field 'root' is required")
        if not os.path.isabs(root_text):
            raise ApiError(422, f"root must be an absolute path: {root_text}")
        real = self._real_inside_roots(root_text, f"folder is not authorised: {root_text}")
        if not os.path.isdir(real):
            raise ApiError(404, f"folder not found: {root_text}")
        return real

    def authorized_file(self, path_text):
        """Real path of an existing file inside some authorised root."""
        if not isinstance(path_text, str) or not os.path.isabs(path_text):
            raise ApiError(422, f"file path must be absolute: {path_text}")
        real = self._real_inside_roots(path_text, f"file is outside the authorised folders: {path_text}")
        if not os.path.isfile(real):
            raise ApiError(404, f"file not found: {path_text}")
        return real

    def read_authorized_file(self, path_text):
        """Bytes and real path of an existing file inside some authorised root, opened from
        that root without following links, so a folder swapped for a link since the path was
        resolved is refused rather than read."""
        real = self.authorized_file(path_text)
        with self._lock:
            root = max((r for r in self._roots if _inside(real, r)), key=len)
        fd = self._open_file_below(root, real)
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise ApiError(404, f"file not found: {path_text}")
            with os.fdopen(fd, "rb", closefd=False) as f:
                return f.read(), real
        finally:
            os.close(fd)

    # -- confinement ---------------------------------------------------------

    def confine(self, root_real, rel_path):
        """Join rel_path to the root; the real path of it (or of its deepest existing
        ancestor, for a file still to be written) must stay inside the root."""
        return self._confine_parts(root_real, self.resolve_parts(root_real, rel_path))

    def resolve_parts(self, root_real, rel_path):
        """The components of rel_path as the file system names them. A name listed
        for display (U+FFFD in place of bytes that are not UTF-8) stands for the
        one entry of its folder that displays so; operations act on that entry."""
        if not isinstance(rel_path, str) or rel_path.strip() == "":
            raise ApiError(422, "field 'rel_path' is required")
        if "\x00" in rel_path:
            raise ApiError(422, "path contains a NUL character")
        if len(rel_path.encode("utf-8", "surrogatepass")) > 4096:
            raise ApiError(422, "path is too long")
        if os.path.isabs(rel_path) or rel_path.startswith("\\"):
            raise ApiError(403, "path escapes the project root")
        parts = [p for p in re.split(r"[/\\]", rel_path) if p not in ("", ".")]
        if any(p == ".." for p in parts):
            raise ApiError(403, "path escapes the project root")
        if not parts:
            raise ApiError(422, "path names the project root itself")
        real_parts = []
        folder = root_real
        for part in parts:
            name = part
            if "\ufffd" in part and not os.path.lexists(os.path.join(folder, part)):
                try:
                    found = [n for n in os.listdir(folder) if display_name(n) == part]
                except OSError:
                    found = []
                if len(found) > 1:
                    raise ApiError(409, f"more than one file is listed as {part}: rename one of them")
                if found:
                    name = found[0]
            real_parts.append(name)
            folder = os.path.join(folder, name)
        return real_parts

    def _confine_parts(self, root_real, parts):
        joined = os.path.join(root_real, *parts)
        probe = joined
        while not os.path.lexists(probe):
            probe = os.path.dirname(probe)
        try:
            real_probe = os.path.realpath(probe)
        except OSError:  # a link swapped for something else while it was resolved
            raise ApiError(404, "file not found")
        if not _inside(real_probe, root_real):
            raise ApiError(403, "path escapes the project root")
        if probe == joined:
            return real_probe
        return os.path.join(real_probe, os.path.relpath(joined, probe))

    # -- operations ----------------------------------------------------------

    def describe(self, root_real):
        name = os.path.basename(root_real) or root_real
        return {"root": display_name(root_real), "name": display_name(name), "tree": self.tree(root_real)}

    def tree(self, root_real):
        budget = [MAX_TREE_ENTRIES]
        try:
            fd = os.open(root_real, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError:
            return []
        try:
            return self._walk(root_real, fd, "", "", 0, budget)
        finally:
            os.close(fd)

    def _walk(self, root_real, dir_fd, rel_dir, real_dir, depth, budget):
        """Lists an open folder. Folders are entered by descriptor without
        following links, so a folder swapped for a link meanwhile is not
        entered; a link is listed only while it resolves inside the root."""
        try:
            entries = list(os.scandir(dir_fd))
        except OSError:
            return []
        dirs, files = [], []
        for e in entries:
            if e.name in SKIPPED_NAMES:
                continue
            target = None
            try:
                if e.is_symlink():
                    target = os.path.realpath(os.path.join(root_real, real_dir, e.name))
                    if not _inside(target, root_real):
                        continue
                    st = os.stat(target)
                    is_dir, is_file = False, stat.S_ISREG(st.st_mode)
                else:
                    is_dir = e.is_dir(follow_symlinks=False)
                    is_file = e.is_file(follow_symlinks=False)
            except OSError:
                continue
            (dirs if is_dir else files if is_file else []).append((e, target))
        key = lambda p: (p[0].name.lower(), p[0].name)
        nodes = []
        for e, _ in sorted(dirs, key=key):
            if budget[0] <= 0:
                break
            budget[0] -= 1
            name = display_name(e.name)
            rel = f"{rel_dir}{name}"
            children = []
            if depth < MAX_DEPTH:
                try:
                    sub = os.open(e.name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=dir_fd)
                except OSError:
                    continue  # gone or swapped for something else since it was listed
                try:
                    children = self._walk(root_real, sub, rel + "/", real_dir + e.name + "/", depth + 1, budget)
                finally:
                    os.close(sub)
            nodes.append({"name": name, "path": rel, "type": "dir", "children": children, "editable": False})
        for e, target in sorted(files, key=key):
            if budget[0] <= 0:
                break
            budget[0] -= 1
            name = display_name(e.name)
            editable = self._sniff_text(root_real, dir_fd, e.name, target)
            nodes.append({"name": name, "path": f"{rel_dir}{name}", "type": "file", "editable": editable})
        return nodes

    def _sniff_text(self, root_real, dir_fd, name, target):
        """`target` is a link's resolved path inside the root (None for a plain file); it is
        opened from the root without following links, so a swap since it was resolved is refused."""
        try:
            if target:
                fd = self._open_file_below(root_real, target)
            else:
                fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=dir_fd)
        except (OSError, ApiError):
            return False
        try:
            return is_text_fd(fd)
        finally:
            os.close(fd)

    def read(self, root_real, rel_path):
        path = self.confine(root_real, rel_path)
        if not os.path.exists(path):
            raise ApiError(404, "file not found")
        if path == root_real:
            raise ApiError(422, f"not a file: {rel_path}")
        fd = self._open_file_below(root_real, path)
        try:
            st = os.fstat(fd)
            if not stat.S_ISREG(st.st_mode):
                raise ApiError(422, f"not a file: {rel_path}")
            if st.st_size > MAX_READ_BYTES:
                raise ApiError(413, f"file is too large to open: {rel_path}")
            with os.fdopen(fd, "rb", closefd=False) as f:
                data = f.read(MAX_READ_BYTES + 1)
        finally:
            os.close(fd)
        if len(data) > MAX_READ_BYTES:
            raise ApiError(413, f"file is too large to open: {rel_path}")
        try:
            content = data.decode("utf-8")
        except UnicodeDecodeError:
            raise ApiError(422, f"file is not UTF-8 text: {rel_path}")
        return {"rel_path": rel_path, "content": content, "size": len(data)}

    @classmethod
    def _open_file_below(cls, root_real, real_path):
        """Opens a resolved path inside the root for reading, walking from the
        root without following links: a folder swapped for a link since the
        path was resolved refuses the open instead of leading outside."""
        rel = os.path.relpath(real_path, root_real)
        if rel == "." or rel.startswith(".." + os.sep) or rel == "..":
            raise ApiError(403, "path escapes the project root")
        folder, name = os.path.split(rel)
        try:
            dfd = cls._walk_dir_below(root_real, folder)
        except FileNotFoundError:
            raise ApiError(404, "file not found")
        try:
            return os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=dfd)
        except OSError as exc:
            raise _open_error(exc)
        finally:
            os.close(dfd)

    @staticmethod
    def _walk_dir_below(root_real, rel_dir):
        """An open folder below the root reached without following links, or
        ApiError (403 for a link met on the way); FileNotFoundError passes."""
        fd = os.open(root_real, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        for part in [p for p in rel_dir.split(os.sep) if p not in ("", ".")]:
            try:
                nxt = os.open(part, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=fd)
            except OSError as exc:
                os.close(fd)
                if exc.errno == errno.ENOENT:
                    raise
                raise _open_error(exc)
            os.close(fd)
            fd = nxt
        return fd

    def write(self, root_real, rel_path, content, exclusive=False):
        """Replaces the file atomically; `exclusive` refuses (409) a file that exists. `content`
        is text, or bytes written as they are."""
        try:
            return self._write(root_real, rel_path, content, exclusive)
        except OSError as exc:
            if exc.errno == errno.ENAMETOOLONG:
                raise ApiError(422, "path is too long")
            raise

    def _write(self, root_real, rel_path, content, exclusive):
        parts = self.resolve_parts(root_real, rel_path)
        self._confine_parts(root_real, parts)
        # The folder is resolved (links inside the root are fine), then walked
        # without following links, so a folder swapped for a link after the
        # check cannot redirect the write; the entry itself is never a link.
        parent = self._confine_parts(root_real, parts[:-1]) if len(parts) > 1 else root_real
        name = parts[-1]
        # A manuscript may be the user's own repository: a rewritten config or
        # hook would run on the user's next commit.
        below = os.path.relpath(parent, root_real).split(os.sep) + [name]
        if any(_is_git_dir_name(p) for p in below):
            raise ApiError(403, "files inside a .git folder cannot be changed")
        data = content if isinstance(content, bytes) else content.encode("utf-8")
        dfd = self._open_dir_below(root_real, os.path.relpath(parent, root_real))
        try:
            try:
                st = os.lstat(name, dir_fd=dfd)
            except FileNotFoundError:
                st = None
            if exclusive and st is not None:
                raise ApiError(409, f"file already exists: {rel_path}")
            if st is not None and stat.S_ISLNK(st.st_mode):
                raise ApiError(403, f"cannot write through a symbolic link: {rel_path}")
            if st is not None and not stat.S_ISREG(st.st_mode):
                raise ApiError(422, f"not a file: {rel_path}")
            mode = (st.st_mode & 0o7777) if st is not None else (0o666 & ~_UMASK)
            # Write beside the target and rename, so a reader never sees half a file.
            tmp = f".oskel-write-{secrets.token_hex(8)}"
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600, dir_fd=dfd)
            try:
                with os.fdopen(fd, "wb") as f:
                    f.write(data)
                    os.fchmod(f.fileno(), mode)
                if exclusive:
                    # link() never replaces: a file that appeared since the check stays.
                    try:
                        os.link(tmp, name, src_dir_fd=dfd, dst_dir_fd=dfd, follow_symlinks=False)
                    except FileExistsError:
                        raise ApiError(409, f"file already exists: {rel_path}")
                    os.unlink(tmp, dir_fd=dfd)
                else:
                    os.replace(tmp, name, src_dir_fd=dfd, dst_dir_fd=dfd)
            except BaseException:
                try:
                    os.unlink(tmp, dir_fd=dfd)
                except OSError:
                    pass
                raise
        finally:
            os.close(dfd)
        return {"rel_path": rel_path, "size": len(data)}

    @staticmethod
    def _open_dir_below(root_real, rel_dir):
        """An open folder below the root, made as needed, reached without following links."""
        fd = os.open(root_real, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        for part in [] if rel_dir == "." else rel_dir.split(os.sep):
            try:
                try:
                    os.mkdir(part, dir_fd=fd)
                except FileExistsError:
                    pass
                nxt = os.open(part, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=fd)
            except OSError as exc:
                os.close(fd)
                if exc.errno in (errno.ELOOP, errno.ENOTDIR):
                    raise ApiError(403, "path escapes the project root")
                raise
            os.close(fd)
            fd = nxt
        return fd

    def search(self, root_real, query, case_sensitive, whole_word, use_regex):
        reply = {"files": [], "total_matches": 0, "truncated": False}
        if query == "":
            return reply
        source = query if use_regex else re.escape(query)
        if whole_word:
            source = rf"(?<!\w)(?:{source})(?!\w)"
        try:
            pattern = re.compile(source, 0 if case_sensitive else re.IGNORECASE)
        except re.error as exc:
            reply["error"] = f"invalid regular expression: {exc}"
            return reply
        total = 0
        for rel, _, text in self.text_files(root_real):
            matches = []
            for line_no, line in enumerate(text.splitlines(), start=1):
                for m in pattern.finditer(line):
                    if m.end() == m.start():
                        continue
                    if total >= MAX_MATCHES:
                        reply["truncated"] = True
                        break
                    matches.append(
                        {"line": line_no, "column": m.start(), "end_column": m.end(), "preview": line[:MAX_PREVIEW_CHARS]}
                    )
                    total += 1
                if reply["truncated"]:
                    break
            if matches:
                reply["files"].append({"path": rel, "matches": matches})
            if reply["truncated"]:
                break
        reply["total_matches"] = total
        return reply

    def text_files(self, root_real, suffixes=None):
        """(listed path, stat, text) of every searchable file (only those ending in one of
        `suffixes`, when given, so no other file is read), each opened without following
        links from the root, so a folder swapped for a link is skipped rather than searched."""
        out = []

        def visit(nodes):
            for n in nodes:
                if n["type"] == "dir":
                    visit(n["children"])
                elif n["editable"] and (suffixes is None or n["path"].lower().endswith(suffixes)):
                    out.append(n["path"])

        visit(self.tree(root_real))
        for rel in sorted(out):
            try:
                path = self.confine(root_real, rel)
                fd = self._open_file_below(root_real, path)
            except ApiError:
                continue
            try:
                st = os.fstat(fd)
                if not stat.S_ISREG(st.st_mode) or st.st_size > MAX_SEARCH_FILE_BYTES:
                    continue
                with os.fdopen(fd, "rb", closefd=False) as f:
                    data = f.read(MAX_SEARCH_FILE_BYTES + 1)
                if len(data) > MAX_SEARCH_FILE_BYTES:
                    continue
                text = data.decode("utf-8")
            except (OSError, UnicodeDecodeError):
                continue
            finally:
                os.close(fd)
            yield rel, st, text
