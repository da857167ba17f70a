"""Agent service of the stand-in. No model runs here: a turn follows the scripted provider's
rules when a script is given (see agent_script), else it answers deterministically — a title
for title turns, citations from the evidence blocks of a grounded prompt, a real read of the
main file for workspace prompts, and an echo otherwise. Workspace tools run for real over the
confined file service, and every write waits for the user's permission."""

import json
import os
import re
import threading
import time
import uuid

from . import agent_script
from .agent_tools import READ_TOOLS, TOOLS, WRITE_TOOLS, ToolError, WorkspaceTools
from .errors import ApiError, optional, require
from .http import RawChunk, StreamReply

PROVIDERS = ("codex", "claude")
MODEL_ID = "standin-echo"
CHUNK_DELAY = 0.01
DECISIONS = ("allow", "always-allow", "deny")
POLL = 0.05


def register(router, ctx):
    Agent(ctx.store, ctx.fs, ctx.settings.data_dir, ctx.faults.crash_status, ctx.faults.agent_signed_out).register(router)


def _now_ms():
    return int(time.time() * 1000)


class Pending:
    def __init__(self, turn):
        self.turn = turn
        self.decided = threading.Event()
        self.decision = None


class Turn:
    def __init__(self, cid, turn_id, prompt, provider, model, working_directory, attachments):
        self.cid = cid
        self.turn_id = turn_id
        self.prompt = prompt
        self.provider = provider
        self.model = model
        self.working_directory = working_directory
        self.attachments = attachments
        self.stop = threading.Event()
        self.events = []
        self.text = ""
        self.final = None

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


class Agent:
    def __init__(self, store, fs, data_dir, crash_status, signed_out=False):
        self.store = store
        self.signed_out = signed_out
        self.tools = WorkspaceTools(fs)
        self.data_dir = data_dir
        self.crash_status = crash_status
        self._lock = threading.Lock()
        self._running = {}  # conversation id -> Turn
        self._pending = {}  # permission request id -> Pending
        self._grants = set()  # (conversation id, root, rel_path) always allowed
        self._attachments = {}  # conversation id -> set of real paths the user attached

    def register(self, r):
        r.add("GET", "/v1/agent/providers", lambda req: self.provider_statuses())
        r.add("POST", "/v1/agent/probe", self.probe)
        r.add("GET", "/v1/agent/models", lambda req: self.models())
        r.add("GET", "/v1/agent/config", lambda req: self.config())
        r.add("PATCH", "/v1/agent/config", self.update_config)
        r.add("GET", "/v1/agent/conversations", self.conversations)
        r.add("GET", "/v1/agent/conversations/{id}/transcript", self.transcript)
        r.add("PUT", "/v1/agent/conversations/{id}/title", self.set_title)
        r.add("DELETE", "/v1/agent/conversations/{id}", self.delete_conversation)
        r.add("POST", "/v1/agent/sessions", self.open_session)
        r.add("POST", "/v1/agent/sessions/{id}/messages", self.send)
        r.add("POST", "/v1/agent/sessions/{id}/interrupt", self.interrupt)
        r.add("POST", "/v1/agent/sessions/{id}/permissions/{request_id}", self.permission)

    # providers and configuration

    def provider_statuses(self, only=None):
        if self.signed_out:
            # No detail: the front end shows its own sign-in hint.
            status = {"installed": True, "authenticated": False, "status": "not-authenticated"}
        else:
            status = {"installed": True, "authenticated": True, "status": "ready",
                      "detail": "Stand-in engine: scripted or deterministic answers."}
        return [{"id": p, **status} for p in PROVIDERS if only in (None, p)]

    def probe(self, req):
        provider = optional(req.obj(), "provider", str)
        if provider is not None and provider not in PROVIDERS:
            raise ApiError(422, f"unknown provider: {provider}")
        return self.provider_statuses(provider)

    def models(self):
        return [{"provider": p, "id": MODEL_ID, "label": "Stand-in echo", "isDefault": True} for p in PROVIDERS]

    def config(self):
        return self.store.get("agent_config", "config") or {
            "provider": "codex", "modelByProvider": {}, "webAccessEnabled": True}

    def update_config(self, req):
        patch = req.obj()
        with self._lock:
            cfg = self.config()
            for k, v in patch.items():
                if k == "provider":
                    if v not in PROVIDERS:
                        raise ApiError(422, f"unknown provider: {v}")
                    cfg["provider"] = v
                elif k == "modelByProvider":
                    if not isinstance(v, dict):
                        raise ApiError(422, "modelByProvider must be an object")
                    for p, model in v.items():
                        if p not in PROVIDERS:
                            raise ApiError(422, f"unknown provider: {p}")
                        if model is None:
                            cfg["modelByProvider"].pop(p, None)
                        elif isinstance(model, str):
                            cfg["modelByProvider"][p] = model
                        else:
                            raise ApiError(422, f"model of {p} must be a string or null")
                elif k == "webAccessEnabled":
                    if not isinstance(v, bool):
                        raise ApiError(422, "webAccessEnabled must be a boolean")
                    cfg["webAccessEnabled"] = v
                else:
                    raise ApiError(422, f"unknown field: {k}")
            return self.store.put("agent_config", "config", cfg)

    # conversations

    def _conversation(self, cid):
        c = self.store.get("conversation", cid)
        if c is None:
            raise ApiError(404, f"conversation not found: {cid}")
        return c

    def conversations(self, req):
        items = self.store.list("conversation")
        items.sort(key=lambda c: -c["updatedAt"])
        return {"conversations": items}

    def transcript(self, req):
        cid = req.params["id"]
        self._conversation(cid)
        return {"conversationId": cid, "messages": (self.store.get("transcript", cid) or {"messages": []})["messages"]}

    def set_title(self, req):
        body = req.obj()
        title = require(body, "title")
        custom = optional(body, "custom", bool, True)
        with self._lock:
            c = self._conversation(req.params["id"])
            c.update(title=title, titleCustom=custom, updatedAt=_now_ms())
            self.store.put("conversation", c["id"], c)

    def delete_conversation(self, req):
        cid = req.params["id"]
        if not self.store.delete("conversation", cid):
            raise ApiError(404, f"conversation not found: {cid}")
        self.store.delete("transcript", cid)

    def open_session(self, req):
        cid = require(req.obj(), "conversationId")
        if not cid.strip():
            raise ApiError(422, "conversationId must not be blank")
        with self._lock:
            if self.store.get("conversation", cid) is None:
                self.store.put("conversation", cid, {"id": cid, "title": None, "titleCustom": False, "updatedAt": _now_ms()})
        return {"conversationId": cid, "opened": True}

    # turns

    def send(self, req):
        cid = req.params["id"]
        self._conversation(cid)
        body = req.obj()
        provider = require(body, "provider")
        if provider not in PROVIDERS:
            raise ApiError(422, f"unknown provider: {provider}")
        prompt = require(body, "prompt")
        turn_id = require(body, "turnId")
        model = optional(body, "model", str) or MODEL_ID
        working_directory = optional(body, "workingDirectory", str)
        attachments = [a for a in optional(body, "attachments", list, []) if isinstance(a, str)]
        turn = Turn(cid, turn_id, prompt, provider, model, working_directory, attachments)
        with self._lock:
            # A new turn supersedes one still winding down after a stop.
            earlier = self._running.get(cid)
            if earlier is not None:
                earlier.stop.set()
            self._running[cid] = turn
            known = self._attachments.setdefault(cid, set())
            known.update(os.path.realpath(a) for a in attachments if os.path.isabs(a))
        return StreamReply(self._stream(turn))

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
                c["updatedAt"] = _now_ms()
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

    def permission(self, req):
        decision = require(req.obj(), "decision")
        if decision not in DECISIONS:
            raise ApiError(422, f"unknown decision: {decision}")
        rid = req.params["request_id"]
        with self._lock:
            pending = self._pending.get(rid)
            handled = (pending is not None and pending.turn.cid == req.params["id"]
                       and pending.decision is None and not pending.turn.stop.is_set())
            if handled:
                pending.decision = decision
                del self._pending[rid]
        if handled:
            pending.decided.set()
        return {"handled": handled, "requestId": rid}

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
                                  "at": _now_ms()}})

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

    # interrupts

    def interrupt(self, req):
        cid = req.params["id"]
        with self._lock:
            turn = self._running.get(cid)
        # Only the turn running now stops; a late interrupt never reaches the next turn.
        if turn is not None:
            turn.stop.set()
        return {"conversationId": cid, "interrupted": turn is not None}


GROUNDED_HEAD = "You are answering a researcher's question using ONLY the numbered evidence passages below,"
WRAPPERS = (("<conversation_history>", "</conversation_history>"), ("<workspace_context>", "</workspace_context>"))


def user_words(prompt):
    """The prompt without the front end's wrappers: the question of a grounded prompt."""
    text = prompt
    for open_tag, close_tag in WRAPPERS:
        if text.startswith(open_tag) and close_tag in text:
            text = text.split(close_tag, 1)[1].lstrip("\n")
    if is_grounded(text):
        m = re.search(r"\nQuestion: (.*?)\n\nEvidence:\n", text, re.S)
        if m:
            return m.group(1)
    return text


def is_grounded(prompt):
    return GROUNDED_HEAD in prompt and "\nEvidence:\n" in prompt


def title_answer(prompt):
    m = re.search(r"^User: (.*)$", prompt, re.M)
    words = re.findall(r"[\w'-]+", user_words(m.group(1)) if m else prompt)[:4]
    return " ".join(w[:1].upper() + w[1:] for w in words) or "New conversation"


def grounded_answer(prompt):
    evidence = prompt.split("\nEvidence:\n", 1)[1]
    blocks = re.findall(r"^\[e(\d+)\] ([^\n]*)\n(.*?)(?=^\[e\d+\] |\Z)", evidence, re.M | re.S)
    if not blocks:
        return "The passages do not support an answer."
    lines = []
    for number, source, text in blocks[:3]:
        sentence = re.split(r"(?<=[.!?])\s", " ".join(text.split()), 1)[0].rstrip("…")
        lines.append(f"{source.split(',')[0]} reports: {sentence} [^e{number}]")
    return "\n\n".join(lines)
