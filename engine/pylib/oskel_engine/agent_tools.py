"""The agent's workspace tools, run for real over the confined file service.

Every tool confines its paths exactly as the file service does. Tools that change a file do
not write here: they return a `WritePlan`, which the turn carries out only after the user
allowed it."""

import difflib
import hashlib
import os
import stat as stat_mod
import time
from dataclasses import dataclass

from .errors import ApiError

MAX_READ_LINES = 2000
DIFF_PREVIEW_CHARS = 64 * 1024
WRITE_TOOLS = ("apply_workspace_edit", "write_workspace_file", "create_workspace_file", "import_workspace_attachment")
READ_TOOLS = ("read_workspace_file", "stat_workspace_file", "search_workspace_files", "list_workspace_files", "workspace_info")
TOOLS = READ_TOOLS + WRITE_TOOLS


class ToolError(Exception):
    """A tool that could not do what was asked; its text goes back to the agent as the result."""


@dataclass
class WritePlan:
    tool: str
    operation: str  # "edit", "write", "create", "import"
    root: str
    rel_path: str
    data: bytes
    exclusive: bool
    diff: dict
    scope_kind: str
    description: str
    base_sha256: str = None  # the file the change was planned on; None for a new file


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def _text(args, key, required=True):
    value = args.get(key)
    if value is None and not required:
        return None
    if not isinstance(value, str):
        raise ToolError(f"argument '{key}' must be a string")
    return value


def _positive(args, key):
    value = args.get(key)
    if value is None:
        return None
    if not isinstance(value, int) or isinstance(value, bool) or value < 1:
        raise ToolError(f"argument '{key}' must be a positive integer")
    return value


def unified_diff(rel_path, old_text, new_text):
    lines = list(difflib.unified_diff(old_text.splitlines(keepends=True), new_text.splitlines(keepends=True),
                                      fromfile="a/" + rel_path if old_text else "/dev/null", tofile="b/" + rel_path))
    added = sum(1 for l in lines if l.startswith("+") and not l.startswith("+++"))
    removed = sum(1 for l in lines if l.startswith("-") and not l.startswith("---"))
    text = "".join(l if l.endswith("\n") else l + "\n" for l in lines)
    truncated = len(text) > DIFF_PREVIEW_CHARS
    return {"path": rel_path, "unified": text[:DIFF_PREVIEW_CHARS] if truncated else text,
            "addedLines": added, "removedLines": removed, "truncated": truncated}


class WorkspaceTools:
    def __init__(self, fs):
        self.fs = fs

    def root_of(self, args, working_directory):
        """The tool's root: it must be the turn's workspace (the folder the user works in)."""
        if not working_directory:
            raise ToolError("no workspace is open for this conversation")
        given = args.get("root", working_directory)
        if not isinstance(given, str) or not given:
            raise ToolError("argument 'root' must be a string")
        try:
            real = self.fs.authorized_root(given)
            workspace = self.fs.authorized_root(working_directory)
        except ApiError as exc:
            raise ToolError(exc.detail)
        if real != workspace:
            raise ToolError(f"root is not the conversation's workspace: {given}")
        return real

    def _confined(self, root, rel_path):
        try:
            return self.fs.confine(root, rel_path)
        except ApiError as exc:
            raise ToolError(exc.detail)

    def _read_bytes(self, root, rel_path):
        path = self._confined(root, rel_path)
        try:
            st = os.stat(path)
        except FileNotFoundError:
            raise ToolError(f"file not found: {rel_path}")
        if not stat_mod.S_ISREG(st.st_mode):
            raise ToolError(f"not a file: {rel_path}")
        try:
            content = self.fs.read(root, rel_path)["content"]
        except ApiError as exc:
            raise ToolError(exc.detail)
        return content, st

    # -- reading ---------------------------------------------------------------

    def run_read(self, tool, args, working_directory):
        root = self.root_of(args, working_directory)
        if tool == "workspace_info":
            return {"root": root, "name": os.path.basename(root), "files": len(self._flat(root))}
        if tool == "list_workspace_files":
            return {"root": root, "files": self._flat(root)}
        if tool == "search_workspace_files":
            query = _text(args, "query")
            reply = self.fs.search(root, query, bool(args.get("case_sensitive")), bool(args.get("whole_word")),
                                   bool(args.get("use_regex")))
            if reply.get("error"):
                raise ToolError(reply["error"])
            return {"root": root, **reply}
        rel_path = _text(args, "rel_path")
        if tool == "stat_workspace_file":
            path = self._confined(root, rel_path)
            try:
                st = os.stat(path)
            except FileNotFoundError:
                return {"root": root, "rel_path": rel_path, "exists": False}
            out = {"root": root, "rel_path": rel_path, "exists": True,
                   "type": "dir" if stat_mod.S_ISDIR(st.st_mode) else "file", "size": st.st_size,
                   "mtime_ms": int(st.st_mtime * 1000)}
            if stat_mod.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    out["sha256"] = sha256(f.read())
            return out
        # read_workspace_file
        content, st = self._read_bytes(root, rel_path)
        lines = content.splitlines(keepends=True)
        offset = _positive(args, "offset") or 1
        limit = _positive(args, "limit") or MAX_READ_LINES
        chosen = lines[offset - 1:offset - 1 + min(limit, MAX_READ_LINES)]
        end = offset - 1 + len(chosen)
        return {"root": root, "rel_path": rel_path, "start_line": offset if chosen else 0, "end_line": end,
                "total_lines": len(lines), "content": "".join(chosen), "truncated": end < len(lines),
                "sha256": sha256(content.encode("utf-8")), "mtime_ms": int(st.st_mtime * 1000)}

    def _flat(self, root):
        out = []

        def visit(nodes):
            for n in nodes:
                out.append({"path": n["path"], "type": n["type"], "editable": n["editable"]})
                if n["type"] == "dir":
                    visit(n["children"])

        visit(self.fs.tree(root))
        return out

    # -- planning writes -------------------------------------------------------

    def _check_fresh(self, args, content):
        expected = _text(args, "expected_sha256", required=False)
        if expected is not None and expected != sha256(content.encode("utf-8")):
            raise ToolError(f"file changed since it was read: expected sha256 {expected}, found {sha256(content.encode('utf-8'))}")

    def plan_write(self, tool, args, working_directory, attachments):
        root = self.root_of(args, working_directory)
        rel_path = _text(args, "rel_path")
        self._confined(root, rel_path)
        if tool == "apply_workspace_edit":
            content, _ = self._read_bytes(root, rel_path)
            self._check_fresh(args, content)
            edits = args.get("edits")
            if not isinstance(edits, list) or not edits:
                raise ToolError("argument 'edits' must be a non-empty list")
            new = content
            for i, e in enumerate(edits, 1):
                if not isinstance(e, dict):
                    raise ToolError(f"edit {i} must be an object")
                old_text, new_text = _text(e, "old_text"), _text(e, "new_text")
                if old_text == "":
                    raise ToolError(f"edit {i}: old_text must not be empty")
                count = new.count(old_text)
                occurrence = _positive(e, "occurrence")
                if count == 0:
                    raise ToolError(f"edit {i}: old_text not found in {rel_path}")
                if occurrence is None and count > 1:
                    raise ToolError(f"edit {i}: old_text occurs {count} times; add context or pass occurrence")
                n = occurrence or 1
                if n > count:
                    raise ToolError(f"edit {i}: old_text occurs only {count} times")
                at = -1
                for _ in range(n):
                    at = new.index(old_text, at + 1)
                new = new[:at] + new_text + new[at + len(old_text):]
            return self._plan(tool, "edit", root, rel_path, content, new, False, "workspace-file-write",
                              f"Oskel wants to edit {rel_path}.")
        if tool == "write_workspace_file":
            text = _text(args, "content")
            content, _ = self._read_bytes(root, rel_path)
            self._check_fresh(args, content)
            return self._plan(tool, "write", root, rel_path, content, text, False, "workspace-file-write",
                              f"Oskel wants to replace {rel_path}.")
        if tool == "create_workspace_file":
            text = _text(args, "content")
            if os.path.lexists(self._confined(root, rel_path)):
                raise ToolError(f"file already exists: {rel_path}")
            return self._plan(tool, "create", root, rel_path, "", text, True, "workspace-file-create",
                              f"Oskel wants to create {rel_path}.")
        # import_workspace_attachment
        source = _text(args, "source_path")
        real = os.path.realpath(source) if os.path.isabs(source) else None
        if real is None or real not in attachments:
            raise ToolError(f"not an attachment of this conversation: {source}")
        if not os.path.isfile(real):
            raise ToolError(f"attachment not found: {source}")
        if os.path.lexists(self._confined(root, rel_path)):
            raise ToolError(f"file already exists: {rel_path}")
        with open(real, "rb") as f:
            data = f.read()
        diff = {"path": rel_path, "unified": f"Binary file {os.path.basename(real)} ({len(data)} bytes) -> {rel_path}\n",
                "addedLines": 0, "removedLines": 0, "truncated": False}
        return WritePlan(tool, "import", root, rel_path, data, True, diff, "workspace-file-import",
                         f"Oskel wants to import {os.path.basename(real)} as {rel_path}.")

    def _plan(self, tool, operation, root, rel_path, old, new, exclusive, scope_kind, description):
        return WritePlan(tool, operation, root, rel_path, new.encode("utf-8"), exclusive,
                         unified_diff(rel_path, old, new), scope_kind, description,
                         None if exclusive else sha256(old.encode("utf-8")))

    def carry_out(self, plan):
        if plan.base_sha256 is not None:
            # The user may have saved the file while the request waited for an answer.
            current, _ = self._read_bytes(plan.root, plan.rel_path)
            if sha256(current.encode("utf-8")) != plan.base_sha256:
                raise ToolError(f"file changed while the edit waited for permission: {plan.rel_path}")
        try:
            self.fs.write(plan.root, plan.rel_path, plan.data, exclusive=plan.exclusive)
        except ApiError as exc:
            raise ToolError(exc.detail)
        path = self._confined(plan.root, plan.rel_path)
        st = os.stat(path)
        return {"root": plan.root, "rel_path": plan.rel_path, "size": len(plan.data), "sha256": sha256(plan.data),
                "mtime_ms": int(st.st_mtime * 1000), "operation": plan.operation,
                "result": {"create": "created", "import": "imported"}.get(plan.operation, "written"),
                "at": int(time.time() * 1000)}
