"""Agent service of the stand-in: no model behind it. A turn streams a deterministic echo of
the prompt as server-sent events, and conversations are stored like any other record."""

import threading
import time

from .errors import ApiError, optional, require
from .http import StreamReply

PROVIDERS = ("codex", "claude")
MODEL_ID = "standin-echo"
CHUNK_DELAY = 0.01


def register(router, ctx):
    Agent(ctx.store).register(router)


class Agent:
    def __init__(self, store):
        self.store = store
        self._lock = threading.Lock()
        self._interrupts = set()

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
        return [
            {"id": p, "installed": True, "authenticated": True, "status": "ready",
             "detail": "Stand-in engine: replies echo the prompt."}
            for p in PROVIDERS if only in (None, p)
        ]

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

    def _ensure_conversation(self, cid):
        with self._lock:
            c = self.store.get("conversation", cid)
            if c is None:
                c = self.store.put("conversation", cid, {"id": cid, "title": None, "titleCustom": False,
                                                         "updatedAt": _now_ms()})
            return c

    def open_session(self, req):
        cid = require(req.obj(), "conversationId")
        if not cid.strip():
            raise ApiError(422, "conversationId must not be blank")
        self._ensure_conversation(cid)
        return {"conversationId": cid, "opened": True}

    # turns

    def send(self, req):
        cid = req.params["id"]
        body = req.obj()
        provider = require(body, "provider")
        if provider not in PROVIDERS:
            raise ApiError(422, f"unknown provider: {provider}")
        prompt = require(body, "prompt")
        turn_id = require(body, "turnId")
        model = optional(body, "model", str) or MODEL_ID
        attachments = [a for a in optional(body, "attachments", list, []) if isinstance(a, str)]
        self._ensure_conversation(cid)
        with self._lock:
            self._interrupts.discard(cid)
        lines = [f"Stand-in agent ({provider}, {model}) received your message:", prompt]
        if attachments:
            lines.append(f"Attachments: {len(attachments)} ({', '.join(attachments)})")
        answer = "\n\n".join(lines)
        return StreamReply(self._turn(cid, turn_id, prompt, answer))

    def _turn(self, cid, turn_id, prompt, answer):
        def env(event):
            return {"conversationId": cid, "turnId": turn_id, "event": event}

        events = [{"kind": "progress", "text": "Composing the echo", "status": "started", "node": "standin"}]
        yield env(events[-1])
        pieces = answer.split(" ")
        interrupted = False
        for i, piece in enumerate(pieces):
            with self._lock:
                interrupted = cid in self._interrupts
            if interrupted:
                break
            yield env({"kind": "stream-message", "text": piece + (" " if i + 1 < len(pieces) else "")})
            time.sleep(CHUNK_DELAY)
        if interrupted:
            final = [{"kind": "error", "message": "turn interrupted"}]
        else:
            final = [
                {"kind": "progress", "text": "Composing the echo", "status": "completed", "node": "standin"},
                {"kind": "final-message", "text": answer},
                {"kind": "done", "usage": {"promptWords": len(prompt.split()), "answerWords": len(answer.split())}},
            ]
        for e in final:
            events.append(e)
            yield env(e)
        with self._lock:
            t = self.store.get("transcript", cid) or {"messages": []}
            t["messages"].append({"role": "user", "text": prompt})
            t["messages"].append({"role": "assistant", "text": "" if interrupted else answer, "events": events})
            self.store.put("transcript", cid, t)
            c = self.store.get("conversation", cid)
            if c is not None:
                if not c.get("titleCustom") and not c.get("title"):
                    c["title"] = prompt.strip().split("\n")[0][:60] or None
                c["updatedAt"] = _now_ms()
                self.store.put("conversation", cid, c)

    def interrupt(self, req):
        with self._lock:
            self._interrupts.add(req.params["id"])
        return {"conversationId": req.params["id"], "interrupted": True}

    def permission(self, req):
        decision = require(req.obj(), "decision")
        if decision not in ("allow", "always-allow", "deny"):
            raise ApiError(422, f"unknown decision: {decision}")
        # The stand-in never asks for permission, so no request is pending to be handled.
        return {"handled": False, "requestId": req.params["request_id"]}


def _now_ms():
    return int(time.time() * 1000)
