"""Starts the stand-in engine the way the shell does and talks to it over real HTTP."""

import http.client
import json
import os
import queue
import secrets
import shutil
import subprocess
import tempfile
import threading
import sys
import time

# The stand-in reads BibTeX with Debian's python3-pybtex and python3-latexcodec; a test run by
# another interpreter (a python3 first on PATH) imports the package from Debian's folder too.
try:
    import pybtex  # noqa: F401
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")

ENGINE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = os.path.join(ENGINE_DIR, "python", "bin", "python3.11")
PREFIX = "KIVO_ENGINE_HANDSHAKE "


class Engine:
    def __init__(self, extra_env=None, executable=False, data_dir=None):
        self.tmp = tempfile.mkdtemp(prefix="oskel-standin-test-")
        self.data_dir = data_dir or os.path.join(self.tmp, "data")
        self.request_log = os.path.join(self.tmp, "requests.jsonl")
        self.token = secrets.token_hex(24)
        self.fs_token = secrets.token_hex(24)
        env = {k: v for k, v in os.environ.items() if not k.startswith("OSKEL_")}
        env.update(
            OSKEL_ENGINE_HOST="127.0.0.1",
            OSKEL_ENGINE_PORT="0",
            OSKEL_ENGINE_TOKEN=self.token,
            OSKEL_FS_TOKEN=self.fs_token,
            OSKEL_ENGINE_DATA_DIR=self.data_dir,
            OSKEL_ENGINE_REQUEST_LOG=self.request_log,
        )
        if executable:
            argv = [os.path.join(ENGINE_DIR, "oskel-engine")]
        else:
            argv = [PYTHON, "-m", "oskel_engine"]
            env["PYTHONPATH"] = os.path.join(ENGINE_DIR, "pylib")
            env["PYTHONDONTWRITEBYTECODE"] = "1"
        env.update(extra_env or {})
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()
        self.port = None

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def read_line(self, timeout=10):
        """Next stdout line, or None at the end of the output."""
        return self.lines.get(timeout=timeout)

    def wait_handshake(self, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            line = self.read_line(max(0.01, deadline - time.monotonic()))
            if line is None:
                raise AssertionError("engine ended before its handshake")
            if line.startswith(PREFIX):
                self.port = json.loads(line[len(PREFIX):])["port"]
                return self.port

    def start(self):
        self.wait_handshake()
        return self

    def request(self, method, path, body=None, token=True, fs=False, headers=None, raw=None, timeout=10):
        """(status, parsed JSON or raw bytes, response headers)."""
        h = dict(headers or {})
        if token:
            h["Authorization"] = "Bearer " + (self.token if token is True else token)
        if fs:
            h["X-KIVO-Fs-Token"] = self.fs_token if fs is True else fs
        data = raw
        if body is not None:
            data = json.dumps(body).encode()
            h["Content-Type"] = "application/json"
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=data, headers=h)
            resp = conn.getresponse()
            payload = resp.read()
        finally:
            conn.close()
        try:
            value = json.loads(payload) if payload else None
        except ValueError:
            value = payload
        return resp.status, value, dict(resp.getheaders())

    def ok(self, method, path, body=None, fs=False):
        status, value, _ = self.request(method, path, body, fs=fs)
        if not 200 <= status < 300:
            raise AssertionError(f"{method} {path} -> {status} {value}")
        return value

    def logged(self):
        if not os.path.exists(self.request_log):
            return []
        with open(self.request_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self, remove=True):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc.stdout:
            self.proc.stdout.close()
        if remove:
            shutil.rmtree(self.tmp, ignore_errors=True)
