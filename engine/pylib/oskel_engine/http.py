"""Routing table and reply types shared by the service modules."""

import json
import re
from urllib.parse import unquote

from .errors import ApiError


class Reply:
    def __init__(self, status=200, body=None, content_type="application/json", raw=None):
        self.status = status
        self.content_type = content_type
        if raw is not None:
            self.data = raw
        elif body is None:
            self.data = b""
        else:
            self.data = json.dumps(body, ensure_ascii=False).encode("utf-8")


class StreamReply:
    """Server-sent events: `events` yields JSON values, each written as one record as it comes,
    or RawChunk objects whose bytes go out exactly as they are."""

    def __init__(self, events):
        self.events = events


class RawChunk:
    def __init__(self, data):
        self.data = data


class Request:
    def __init__(self, method, path, query, headers, raw, params):
        self.method = method
        self.path = path
        self.query = query
        self.headers = headers
        self.raw = raw
        self.params = params
        self._body = None
        self._parsed = False

    @property
    def body(self):
        if not self._parsed:
            self._parsed = True
            if self.raw.strip():
                try:
                    self._body = json.loads(self.raw.decode("utf-8"))
                except (UnicodeDecodeError, ValueError):
                    raise ApiError(400, "request body is not valid JSON")
        return self._body

    def obj(self):
        """The body as a JSON object; an absent body counts as empty."""
        b = self.body
        if b is None:
            return {}
        if not isinstance(b, dict):
            raise ApiError(422, "request body must be a JSON object")
        return b


class Router:
    def __init__(self):
        self._routes = []

    def add(self, method, pattern, fn, fs=False):
        """`pattern` uses {name} for one percent-encoded path segment."""
        rx = "^" + re.sub(r"\{(\w+)\}", r"(?P<\1>[^/]+)", pattern) + "$"
        self._routes.append((method, re.compile(rx), fn, fs))

    def route(self, method, pattern, fs=False):
        def deco(fn):
            self.add(method, pattern, fn, fs)
            return fn

        return deco

    def match(self, method, path):
        allowed = []
        for m, rx, fn, fs in self._routes:
            hit = rx.match(path)
            if not hit:
                continue
            if m != method:
                allowed.append(m)
                continue
            return fn, {k: unquote(v) for k, v in hit.groupdict().items()}, fs
        if allowed:
            raise ApiError(405, f"method {method} not allowed on {path}")
        raise ApiError(404, f"not found: {method} {path}")

    def methods(self):
        return sorted({m for m, *_ in self._routes} | {"OPTIONS"})
