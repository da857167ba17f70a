"""HTTP front: CORS, tokens, request log, fault switches, dispatch."""

import base64
import hashlib
import hmac
import json
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from types import SimpleNamespace
from urllib.parse import urlsplit

from . import __version__, agent, core_routes, library
from .config import load_faults, load_settings, parse_error_spec
from .errors import ApiError
from .fsservice import FsService
from .http import RawChunk, Reply, Request, Router, StreamReply
from .store import Store
from .translate import Translator

HANDSHAKE_PREFIX = "KIVO_ENGINE_HANDSHAKE "
ALLOWED_ORIGIN_RE = re.compile(r"^(oskel://localhost|http://(127\.0\.0\.1|localhost)(:\d{1,5})?)$")
ALLOW_HEADERS = "Authorization, Content-Type, Accept"
MAX_BODY = 64 * 1024 * 1024

_out_lock = threading.Lock()


def log(line):
    with _out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


SECRET_HEADERS = {"authorization", "x-kivo-fs-token"}


def redact(name, value):
    """A token as a short fingerprint: a reader of the log can tell which token came, not use it."""
    if name.lower() not in SECRET_HEADERS:
        return value
    scheme, _, token = value.partition(" ") if name.lower() == "authorization" and " " in value else ("", "", value)
    mark = "redacted:sha256:" + hashlib.sha256(token.encode("utf-8", "surrogateescape")).hexdigest()[:12]
    return f"{scheme} {mark}" if scheme else mark


class RequestLog:
    """requests.jsonl: only its owner may read it (mode 0600, also when it existed before)."""

    def __init__(self, path):
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o600)
        os.fchmod(fd, 0o600)
        self._f = os.fdopen(fd, "a", encoding="utf-8")
        self._lock = threading.Lock()

    def write(self, method, path, headers, raw, connection):
        headers = {k: redact(k, v) for k, v in headers.items()}
        # The connection's number tells whether clients keep their connections.
        entry = {"ts": time.time(), "method": method, "path": path, "headers": headers, "connection": connection}
        try:
            entry["body"] = raw.decode("utf-8")
        except UnicodeDecodeError:
            entry["body"] = raw.decode("utf-8", "replace")
            entry["body_base64"] = base64.b64encode(raw).decode("ascii")
        line = json.dumps(entry, ensure_ascii=False)
        with self._lock:
            self._f.write(line + "\n")
            self._f.flush()


class Engine:
    def __init__(self, settings, faults):
        self.settings = settings
        self.faults = faults
        self.started = time.monotonic()
        os.makedirs(settings.data_dir, exist_ok=True)
        store = Store(os.path.join(settings.data_dir, "engine.sqlite3"))
        self.ctx = SimpleNamespace(
            settings=settings,
            faults=faults,
            store=store,
            fs=FsService(store),
            translator=Translator(settings.data_dir),
        )
        self.router = Router()
        core_routes.register(self.router, self.ctx)
        library.register(self.router, self.ctx)
        agent.register(self.router, self.ctx)
        self.request_log = RequestLog(settings.request_log)
        self._count_lock = threading.Lock()
        self._count = 0
        self._connections = 0

    def count_connection(self):
        with self._count_lock:
            self._connections += 1
            return self._connections

    def count_request(self):
        with self._count_lock:
            self._count += 1
            return self._count


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # A reply leaves in one write (headers and body buffered together, the
    # buffer flushed once per request) with Nagle's algorithm off: on a
    # kept-alive connection a reply split in two would wait for the peer's
    # delayed acknowledgement (about 40 ms) before its second part.
    wbufsize = 1 << 16
    disable_nagle_algorithm = True
    server_version = "oskel-engine-standin/" + __version__
    engine: Engine = None

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        super().setup()
        self.connection_number = self.engine.count_connection()

    def do_GET(self):
        self._handle("GET")

    def do_POST(self):
        self._handle("POST")

    def do_PUT(self):
        self._handle("PUT")

    def do_PATCH(self):
        self._handle("PATCH")

    def do_DELETE(self):
        self._handle("DELETE")

    def do_OPTIONS(self):
        self._handle("OPTIONS")

    # -- plumbing -----------------------------------------------------------

    def _origin(self):
        origin = self.headers.get("Origin")
        return origin if origin and ALLOWED_ORIGIN_RE.match(origin) else None

    def _send(self, reply):
        self.send_response(reply.status)
        origin = self._origin()
        if origin:
            self.send_header("Access-Control-Allow-Origin", origin)
            self.send_header("Vary", "Origin")
        if reply.status != 204:
            self.send_header("Content-Type", reply.content_type)
            self.send_header("Content-Length", str(len(reply.data)))
        self.end_headers()
        if reply.status != 204:
            self.wfile.write(reply.data)
        self.wfile.flush()

    def _send_stream(self, stream):
        self.close_connection = True
        self.send_response(200)
        origin = self._origin()
        if origin:
            self.send_header("Access-Control-Allow-Origin", origin)
            self.send_header("Vary", "Origin")
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            for value in stream.events:
                if isinstance(value, RawChunk):
                    self.wfile.write(value.data)
                else:
                    self.wfile.write(b"data: " + json.dumps(value, ensure_ascii=False).encode("utf-8") + b"\n\n")
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            # A reader that went away still lets the producer finish its bookkeeping.
            close = getattr(stream.events, "close", None)
            if close:
                close()

    def _error(self, status, detail):
        self._send(Reply(status, {"detail": detail}))

    def _handle(self, method):
        eng = self.engine
        faults = eng.faults
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY:
            self.close_connection = True
            return self._error(413, "request body is too large")
        raw = self.rfile.read(length) if length > 0 else b""
        split = urlsplit(self.path)
        path = split.path
        headers = {k: v for k, v in self.headers.items()}
        eng.request_log.write(method, self.path, headers, raw, self.connection_number)
        count = eng.count_request()

        if any(rule.matches(method, path) for rule in faults.crash_on):
            log(f"[standin] crashing on {method} {path} (exit {faults.crash_status})")
            os._exit(faults.crash_status)

        status = self._dispatch(method, path, split.query, headers, raw)
        log(f"[standin] {method} {path} -> {status}")

        if faults.crash_after_requests is not None and count >= faults.crash_after_requests:
            log(f"[standin] crashing after {count} requests (exit {faults.crash_status})")
            os._exit(faults.crash_status)

    def _dispatch(self, method, path, query, headers, raw):
        eng = self.engine
        faults = eng.faults
        settings = eng.settings
        if method == "OPTIONS":
            origin = self._origin()
            if not origin:
                self._send(Reply(403, {"detail": "origin not allowed"}))
                return 403
            # 200 with an empty body rather than 204: WebKitGTK drops the
            # kept-alive connection after a 204 preflight, so every preflight
            # of a page's distinct addresses would open a new connection.
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.send_header("Access-Control-Allow-Origin", origin)
            self.send_header("Access-Control-Allow-Methods", ", ".join(eng.router.methods()))
            self.send_header("Access-Control-Allow-Headers", ALLOW_HEADERS)
            self.send_header("Access-Control-Max-Age", "600")
            self.send_header("Vary", "Origin")
            self.end_headers()
            return 200

        if path == "/health" and method == "GET":
            return self._health()

        if not path.startswith("/v1/"):
            self._error(404, f"not found: {method} {path}")
            return 404
        auth = self.headers.get("Authorization") or ""
        if not (auth.startswith("Bearer ") and hmac.compare_digest(auth[7:].encode(), settings.token.encode())):
            self._error(401, "missing or invalid engine token")
            return 401
        if path == "/v1/capabilities" and faults.capabilities_status is not None:
            self._error(faults.capabilities_status, "stand-in refuses the engine token")
            return faults.capabilities_status

        for rule in faults.route_delay:
            if rule.matches(method, path):
                try:
                    time.sleep(float(rule.value))
                except ValueError:
                    pass
        for rule in faults.route_error:
            if rule.matches(method, path):
                status, data, is_json = parse_error_spec(rule.value)
                self._send(Reply(status, raw=data, content_type="application/json" if is_json else "text/plain"))
                return status

        try:
            fn, params, needs_fs = eng.router.match(method, path)
            if needs_fs:
                given = self.headers.get("X-KIVO-Fs-Token") or ""
                if not settings.fs_token:
                    raise ApiError(403, "file-system access is not configured")
                if not hmac.compare_digest(given.encode(), settings.fs_token.encode()):
                    raise ApiError(403, "missing or invalid file-system token")
            result = fn(Request(method, path, query, headers, raw, params))
            if result is not None and not isinstance(result, (Reply, StreamReply)):
                result = Reply(200, result)  # encoded here, so a value that cannot be still gets an answer
        except ApiError as exc:
            self._error(exc.status, exc.detail)
            return exc.status
        except Exception as exc:  # an engine bug must still answer, with its text
            log(f"[standin] internal error on {method} {path}: {exc!r}")
            self._error(500, f"internal engine error: {exc}")
            return 500
        if isinstance(result, StreamReply):
            self._send_stream(result)
            return 200
        if result is None:
            result = Reply(204)
        self._send(result)
        return result.status

    def _health(self):
        eng = self.engine
        faults = eng.faults
        elapsed = time.monotonic() - eng.started
        mode = faults.health
        if faults.health_fail_after is not None and elapsed < faults.health_fail_after:
            mode = ""
        elif faults.health_fail_after is not None and not mode:
            mode = "drop"
        if mode == "drop":
            self.close_connection = True
            return 0
        if mode == "hang":
            time.sleep(3600)
            self.close_connection = True
            return 0
        if mode.startswith("status:"):
            code = int(mode[7:] or 500)
            self._send(Reply(code, {"status": "fault", "ready": False}) if code != 204 else Reply(204))
            return code
        if mode == "not-json":
            self._send(Reply(200, raw=b"ok", content_type="text/plain"))
            return 200
        ready = mode != "not-ready" and elapsed >= faults.warming_seconds
        self._send(Reply(200, {"status": "ok", "ready": ready, "engine": "oskel-engine stand-in", "version": __version__}))
        return 200


class EngineServer(ThreadingHTTPServer):
    # The default backlog of 5 overflows under a burst of connections (the
    # page and the native side together): the kernel drops the rest, and
    # their senders wait out SYN retries.
    request_queue_size = 512
    daemon_threads = True


def handshake_line(port, mode):
    if mode == "bad-port":
        return HANDSHAKE_PREFIX + json.dumps({"port": 70000})
    if mode == "string-port":
        return HANDSHAKE_PREFIX + json.dumps({"port": str(port)})
    if mode == "fraction-port":
        return HANDSHAKE_PREFIX + '{"port": %d.0}' % port
    if mode == "no-port":
        return HANDSHAKE_PREFIX + "{}"
    if mode == "malformed":
        return HANDSHAKE_PREFIX + '{"port": %d' % port
    if mode.startswith("raw:"):
        return HANDSHAKE_PREFIX + mode[4:]
    return HANDSHAKE_PREFIX + json.dumps({"port": port, "pid": os.getpid(), "version": __version__})


def main():
    faults = load_faults()
    if faults.exit_at_start is not None:
        log(f"[standin] exiting at start with status {faults.exit_at_start}")
        sys.exit(faults.exit_at_start)
    settings = load_settings()
    if not settings.token:
        sys.stderr.write("oskel-engine: OSKEL_ENGINE_TOKEN is not set\n")
        sys.exit(2)
    engine = Engine(settings, faults)
    Handler.engine = engine
    server = EngineServer((settings.host, settings.port), Handler)
    port = server.server_address[1]
    log(f"[standin] oskel-engine stand-in {__version__} listening on {settings.host}:{port}, data {settings.data_dir}")
    if faults.handshake_delay > 0:
        time.sleep(faults.handshake_delay)
    if faults.handshake != "none":
        log(handshake_line(port, faults.handshake))
        if faults.handshake == "twice":
            log(handshake_line(port, ""))
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
