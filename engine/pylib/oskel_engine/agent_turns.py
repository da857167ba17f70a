"""How one agent turn runs and streams: scripted steps, permission requests, workspace tools
and the deterministic answer, each turn recorded in its conversation's transcript."""

import os
import re
import threading
import time
import uuid
from dataclasses import dataclass, field

from . import agent_script
from .agent_answers import grounded_answer, is_grounded, title_answer, user_words
from .agent_tools import READ_TOOLS, TOOLS, ToolError
from .http import RawChunk

CHUNK_DELAY = 0.01
POLL = 0.05


def now_ms():
    return int(time.time() * 1000)


class Pending:
    def __init__(self, turn):
        self.turn = turn
        self.decided = threading.Event()
        self.decision = None


@dataclass(eq=False)  # identity: the running table and pending requests hold the very turn
class Turn:
    cid: str
    turn_id: str
    prompt: str
    provider: str
    model: str
    working_directory: str | None
    attachments: list
    stop: threading.Event = field(default_factory=threading.Event)
    events: list = field(default_factory=list)
    text: str = ""
    final: str | None = None

    def env(self, event):
        self.events.append(event)
        if event.get("kind") == "stream-message" and isinstance(event.get("text"), str):
            self.text += event["text"]
        elif event.get("kind") == "final-message" and isinstance(event.get("text"), str):
            self.final = event["text"]
        return {"conversationId": self.cid, "turnId": self.turn_id, "event": event}

    def sleep(self, seconds):
        """Sleeps unless interrupted; True when the turn was interrupted."""
        return self.stop.wait(max(0.0, seconds))


class Turns:
    """Agent's turn runner; the Agent gives store, tools, lock and the running/pending tables."""

    def _stream(self, turn):
        try:
            found = agent_script.find_steps(turn.cid, turn.prompt)
            if found is not None:
                yield from self._scripted(turn, found[0], found[1])
            else:
                yield from self._deterministic(turn)
        finally:
            with self._lock:
                if self._running.get(turn.cid) is turn:
                    del self._running[turn.cid]
                for rid in [rid for rid, p in self._pending.items() if p.turn is turn]:
                    del self._pending[rid]
            self._record(turn)

    def _record(self, turn):
        with self._lock:
            t = self.store.get("transcript", turn.cid) or {"messages": []}
            t["messages"].append({"role": "user", "text": turn.prompt})
            answer = turn.final if turn.final is not None else turn.text
            t["messages"].append({"role": "assistant", "text": answer, "events": turn.events})
            self.store.put("transcript", turn.cid, t)
            c = self.store.get("conversation", turn.cid)
            if c is not None:
                if not c.get("titleCustom") and not c.get("title"):
                    c["title"] = user_words(turn.prompt).strip().split("\n")[0][:60] or None
                c["updatedAt"] = now_ms()
                self.store.put("conversation", turn.cid, c)

    def _interrupted(self, turn):
        return turn.env({"kind": "error", "message": "turn interrupted"})

    def _stream_text(self, turn, text, chunks=None, delay=CHUNK_DELAY):
        for piece in agent_script.split_text(text, chunks):
            if turn.stop.is_set():
                return False
            yield turn.env({"kind": "stream-message", "text": piece})
            if delay and turn.sleep(delay):
                return False
        return True

    # scripted turns

    def _scripted(self, turn, rule_index, steps):
        names = {"conversationId": turn.cid, "turnId": turn.turn_id, "root": turn.working_directory or ""}
        ended = yield from self._steps(turn, steps, names, rule_index)
        if not ended:
            yield turn.env({"kind": "done", "usage": {"scripted": True}})

    def _steps(self, turn, steps, names, rule_index):
        """Runs steps; True when one of them ended the stream."""
        for step in steps:
            if turn.stop.is_set():
                yield self._interrupted(turn)
                return True
            if not isinstance(step, dict):
                continue
            if "text" in step:
                ok = yield from self._stream_text(turn, str(step["text"]) * int(step.get("repeat", 1)),
                                                  step.get("chunks"), float(step.get("delay", 0)))
                if not ok:
                    yield self._interrupted(turn)
                    return True
            elif "final" in step:
                yield turn.env({"kind": "final-message", "text": str(step["final"])})
            elif "event" in step:
                yield turn.env(agent_script.substitute(step["event"], names))
            elif "envelope" in step:
                yield agent_script.substitute(step["envelope"], names)
            elif "raw" in step:
                yield RawChunk(agent_script.substitute(str(step["raw"]), names).encode("utf-8"))
            elif "sleep" in step:
                if turn.sleep(float(step["sleep"])):
                    yield self._interrupted(turn)
                    return True
            elif "permission" in step:
                request = dict(agent_script.substitute(step["permission"], names))
                decision = yield from self._ask(turn, request)
                branch = step.get("on_deny" if decision == "deny" else "on_allow") or []
                if (yield from self._steps(turn, branch, names, rule_index)):
                    return True
            elif "tool" in step:
                args = agent_script.substitute(step.get("args") or {}, names)
                yield from self._tool(turn, str(step["tool"]), args, step.get("id"))
            elif "done" in step:
                yield turn.env({"kind": "done", "usage": step["done"]})
                return True
            elif "error" in step:
                yield turn.env({"kind": "error", "message": str(step["error"])})
                return True
            elif "close" in step:
                return True
            elif "crash" in step:
                if step.get("once"):
                    marker = os.path.join(self.data_dir, f"agent-crashed-{rule_index}")
                    if os.path.exists(marker):
                        continue
                    with open(marker, "w") as f:
                        f.write("crashed\n")
                os._exit(self.crash_status)
        return False

    # permissions

    def _ask(self, turn, request):
        """Sends a permission request and waits for the answer; "deny" when interrupted."""
        rid = request.get("id") or f"perm-{uuid.uuid4().hex[:12]}"
        event = {"kind": "permission-request", "id": rid, "tool": request.get("tool", "tool"),
                 "input": request.get("input")}
        for key in ("title", "description", "blockedPath", "scope", "diff", "suggestions"):
            if key in request:
                event[key] = request[key]
        pending = Pending(turn)
        with self._lock:
            self._pending[rid] = pending
        yield turn.env(event)
        while not pending.decided.wait(POLL):
            if turn.stop.is_set():
                break
        with self._lock:
            self._pending.pop(rid, None)
        return pending.decision or "deny"

    # tools

    def _tool(self, turn, tool, args, call_id=None):
        """Runs a workspace tool with its events; returns the result (None on error)."""
        call_id = call_id or f"call-{uuid.uuid4().hex[:12]}"
        if not isinstance(args, dict):
            args = {}
        if turn.working_directory and "root" not in args:
            args = {"root": turn.working_directory, **args}
        yield turn.env({"kind": "tool-use-start", "id": call_id, "tool": tool, "args": args})
        try:
            if tool not in TOOLS:
                raise ToolError(f"unknown tool: {tool}")
            if tool in READ_TOOLS:
                result = self.tools.run_read(tool, args, turn.working_directory)
            else:
                result = yield from self._write(turn, tool, args)
        except ToolError as exc:
            yield turn.env({"kind": "tool-result", "id": call_id, "tool": tool, "result": {"error": str(exc)},
                            "isError": True})
            return None
        yield turn.env({"kind": "tool-result", "id": call_id, "tool": tool, "result": result, "isError": False})
        return result

    def _write(self, turn, tool, args):
        with self._lock:
            attachments = set(self._attachments.get(turn.cid, ()))
        plan = self.tools.plan_write(tool, args, turn.working_directory, attachments)
        key = (turn.cid, plan.root, plan.rel_path)
        with self._lock:
            granted = key in self._grants
        if not granted:
            decision = yield from self._ask(turn, {
                "tool": tool, "input": args, "title": f"Allow Oskel to {plan.operation} {plan.rel_path}?",
                "description": plan.description,
                "scope": {"kind": plan.scope_kind, "root": plan.root, "path": plan.rel_path},
                "diff": plan.diff})
            if decision == "deny":
                yield self._write_report(turn, plan, "denied")
                raise ToolError("the user denied this change")
            if decision == "always-allow":
                with self._lock:
                    self._grants.add(key)
        try:
            result = self.tools.carry_out(plan)
        except ToolError:
            yield self._write_report(turn, plan, "failed")
            raise
        yield self._write_report(turn, plan, result["result"])
        return result

    def _write_report(self, turn, plan, outcome):
        done = outcome in ("written", "created", "imported")
        verb = {"create": "Created", "import": "Imported"}.get(plan.operation, "Saved")
        return turn.env({"kind": "activity", "text": f"{verb} {plan.rel_path}" if done else f"Edit failed for {plan.rel_path}",
                         "label": "Workspace", "status": "completed" if done else "failed",
                         "data": {"kind": "workspace-write", "stage": "result", "relPath": plan.rel_path,
                                  "root": plan.root, "operation": plan.operation, "result": outcome,
                                  "at": now_ms()}})

    # deterministic answers

    def _deterministic(self, turn):
        composing = {"kind": "progress", "text": "Composing the answer", "status": "started", "node": "standin"}
        yield turn.env(composing)
        if turn.cid.startswith("title-"):
            answer = title_answer(turn.prompt)
        elif is_grounded(turn.prompt):
            answer = grounded_answer(turn.prompt)
        elif "<workspace_context>" in turn.prompt and turn.working_directory:
            answer = yield from self._workspace_answer(turn)
        else:
            lines = [f"Stand-in agent ({turn.provider}, {turn.model}) received your message:", user_words(turn.prompt)]
            if turn.attachments:
                lines.append(f"Attachments: {len(turn.attachments)} ({', '.join(turn.attachments)})")
            answer = "\n\n".join(lines)
        if not (yield from self._stream_text(turn, answer)):
            yield self._interrupted(turn)
            return
        # The final text follows the streamed text directly: an event between them would leave
        # the streamed run closed, and the final text would come out as a second copy.
        yield turn.env({"kind": "final-message", "text": answer})
        yield turn.env({"kind": "done", "usage": {"promptWords": len(turn.prompt.split()), "answerWords": len(answer.split())}})

    def _workspace_answer(self, turn):
        listing = None
        try:
            listing = self.tools.run_read("list_workspace_files", {}, turn.working_directory)
        except ToolError:
            pass
        files = [f["path"] for f in (listing or {}).get("files", []) if f["type"] == "file" and f["editable"]]
        main = next((p for p in ("main.tex", "paper.tex", "manuscript.tex") if p in files), None)
        main = main or next((p for p in files if p.endswith(".tex")), None) or (files[0] if files else None)
        if main is None:
            return "The workspace has no text files to read yet."
        result = yield from self._tool(turn, "read_workspace_file", {"rel_path": main})
        if result is None:
            return f"I could not read {main}."
        heading = re.search(r"\\(?:section|title)\*?\{([^}]*)\}", result["content"])
        first = heading.group(1) if heading else next((l.strip() for l in result["content"].splitlines() if l.strip()), "")
        link = "oskel://workspace-file/" + "/".join(main.split("/"))
        return f"I read [{main}]({link}): {result['total_lines']} lines. It begins with \u201c{first}\u201d."
