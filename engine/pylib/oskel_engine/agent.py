"""Agent service of the stand-in. No model runs here: a turn follows the scripted provider's
rules when a script is given (see agent_script), else it answers deterministically — a title
for title turns, citations from the evidence blocks of a grounded prompt, a real read of the
main file for workspace prompts, and an echo otherwise. Workspace tools run for real over the
confined file service, and every write waits for the user's permission."""

import os
import threading

from .agent_tools import WorkspaceTools
from .agent_turns import Turn, Turns, now_ms
from .errors import ApiError, found, optional, require
from .http import StreamReply

PROVIDERS = ("codex", "claude")
MODEL_ID = "standin-echo"
DECISIONS = ("allow", "always-allow", "deny")


def register(router, ctx):
    Agent(ctx.store, ctx.fs, ctx.settings.data_dir, ctx.faults.crash_status, ctx.faults.agent_signed_out).register(router)


class Agent(Turns):
    """The agent routes; turns run in Turns, over the state kept here."""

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
        return found(self.store.get("conversation", cid), "conversation", cid)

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
            c.update(title=title, titleCustom=custom)
            # The user's own name says nothing about when the chat was last used; an automatic
            # one follows a turn.
            if not custom:
                c["updatedAt"] = now_ms()
            self.store.put("conversation", c["id"], c)

    def delete_conversation(self, req):
        cid = req.params["id"]
        found(self.store.delete("conversation", cid), "conversation", cid)
        self.store.delete("transcript", cid)

    def open_session(self, req):
        cid = require(req.obj(), "conversationId")
        if not cid.strip():
            raise ApiError(422, "conversationId must not be blank")
        with self._lock:
            if self.store.get("conversation", cid) is None:
                self.store.put("conversation", cid, {"id": cid, "title": None, "titleCustom": False, "updatedAt": now_ms()})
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
            # A chat being answered is the one used now: listed first and as recent, not only once the answer ends.
            c = self.store.get("conversation", cid)
            if c is not None:
                c["updatedAt"] = now_ms()
                self.store.put("conversation", cid, c)
            known = self._attachments.setdefault(cid, set())
            known.update(os.path.realpath(a) for a in attachments if os.path.isabs(a))
        return StreamReply(self._stream(turn))

    # permissions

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

    # interrupts

    def interrupt(self, req):
        cid = req.params["id"]
        with self._lock:
            turn = self._running.get(cid)
        # Only the turn running now stops; a late interrupt never reaches the next turn.
        if turn is not None:
            turn.stop.set()
        return {"conversationId": cid, "interrupted": turn is not None}
