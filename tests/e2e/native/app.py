"""Starts the real application under Xvfb and drives it through its
test-control channel (OSKEL_TEST_CONTROL). Shared by the native end-to-end
tests; each test gets its own HOME and XDG folders."""

import json
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("OSKEL_BUILD_DIR", ROOT / "build"))
BINARY = BUILD / "oskel"
OUTPUT = Path(os.environ.get("OSKEL_TEST_OUTPUT", ROOT / "test-output"))


class Xvfb:
    """One virtual display for a test run (reused when DISPLAY is already set by the runner)."""

    def __init__(self):
        self.proc = None
        self.display = os.environ.get("OSKEL_E2E_DISPLAY")

    def __enter__(self):
        if self.display:
            return self
        for n in range(90, 140):
            if Path(f"/tmp/.X11-unix/X{n}").exists() or Path(f"/tmp/.X{n}-lock").exists():
                continue
            self.proc = subprocess.Popen(
                ["Xvfb", f":{n}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                if Path(f"/tmp/.X11-unix/X{n}").exists():
                    self.display = f":{n}"
                    return self
                time.sleep(0.05)
            self.proc.kill()
        raise RuntimeError("cannot start Xvfb")

    def __exit__(self, *exc):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(5)


class Control:
    """A connection to the test-control channel."""

    def __init__(self, path, timeout=60):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(str(path))
                break
            except OSError as e:
                last = e
                self.sock.close()
                time.sleep(0.05)
        else:
            raise RuntimeError(f"test control channel not reachable: {last}")
        self.file = self.sock.makefile("rw")
        self.next_id = 1

    def request(self, msg, timeout=60):
        msg = dict(msg, id=self.next_id)
        self.next_id += 1
        self.sock.settimeout(timeout)
        self.file.write(json.dumps(msg) + "\n")
        self.file.flush()
        line = self.file.readline()
        if not line:
            raise RuntimeError("test control channel closed")
        return json.loads(line)

    def eval(self, js, timeout=60):
        """Runs an async function body in the page; returns its JSON value."""
        reply = self.request({"op": "eval", "js": js}, timeout)
        if not reply.get("ok"):
            raise RuntimeError(f"page script failed: {reply.get('error')}")
        return reply.get("value")

    def wait_for(self, js, timeout=30, interval=0.1):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                value = self.eval(js)
                if value:
                    return value
            except RuntimeError:
                pass
            time.sleep(interval)
        raise AssertionError(f"timed out waiting for: {js}")

    def canvas_ink(self, selector, timeout=30):
        """The share of dark pixels of the canvas at `selector`, once every pixel is painted
        (pdf.js fills the paper white first); 0 for a blank page."""
        return self.wait_for("""
            const canvas = document.querySelector(%s);
            if (!canvas || canvas.width === 0) return null;
            const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
            let ink = 0;
            for (let i = 0; i < data.length; i += 4) {
              if (data[i + 3] !== 255) return null;
              if (data[i] < 160 && data[i + 1] < 160 && data[i + 2] < 160) ink++;
            }
            return [ink / (data.length / 4)];
        """ % json.dumps(selector), timeout=timeout)[0]

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class App:
    """The application binary in a sandbox of its own folders."""

    def __init__(self, display, env=None, home=None, name="app", binary=None):
        self.binary = Path(binary) if binary else BINARY
        self.tmp = Path(tempfile.mkdtemp(prefix="oskel-e2e-"))
        self.home = Path(home) if home else self.tmp / "home"
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": display,
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_STATE_HOME": str(self.home / ".local/state"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_RUNTIME_DIR": str(self.tmp / "runtime"),
            "NO_AT_BRIDGE": "1",
            "OSKEL_TEST_CONTROL": str(self.tmp / "control.sock"),
        })
        self.env.pop("WAYLAND_DISPLAY", None)
        if env:
            self.env.update(env)
        for d in ("runtime",):
            (self.tmp / d).mkdir(parents=True, exist_ok=True)
        os.chmod(self.tmp / "runtime", 0o700)
        self.home.mkdir(parents=True, exist_ok=True)
        self.proc = None
        self.control = None
        self.name = name
        self.log_path = self.tmp / "stdout.log"

    @property
    def data_dir(self):
        return Path(self.env["XDG_DATA_HOME"]) / "com.oskel.desktop"

    @property
    def log_dir(self):
        return Path(self.env["XDG_STATE_HOME"]) / "com.oskel.desktop"

    def start(self, wait_page=True):
        self.log = open(self.log_path, "wb")
        self.started_at = time.time()
        self.proc = subprocess.Popen([str(self.binary)], env=self.env, cwd=str(self.tmp),
                                     stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.control = Control(self.env["OSKEL_TEST_CONTROL"])
        if wait_page:
            self.control.wait_for("return document.readyState === 'complete' && !!window.__OSKEL_IPC__")
        return self

    def launch_again(self, timeout=10):
        """A second launch with the same folders; returns (exit code, seconds)."""
        t0 = time.time()
        p = subprocess.run([str(self.binary)], env=self.env, cwd=str(self.tmp), timeout=timeout,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return p.returncode, time.time() - t0

    def invoke(self, name, args=None):
        """Calls a command from the page; returns {'ok': bool, 'value'|'error'}."""
        js = ("try { const v = await window.__OSKEL_IPC__.invoke(%s, %s);"
              " if (v instanceof ArrayBuffer) return {ok: true, bytes: Array.from(new Uint8Array(v))};"
              " return {ok: true, value: v}; } catch (e) { return {ok: false, error: e}; }"
              % (json.dumps(name), json.dumps(args or {})))
        return self.control.eval(js)

    def screenshot(self, name):
        OUTPUT.mkdir(parents=True, exist_ok=True)
        path = OUTPUT / f"{name}.png"
        subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root", str(path)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def descendants(self):
        """Pids of every process in the app's session (the app and its children)."""
        if not self.proc:
            return []
        out = subprocess.run(["ps", "-eo", "pid=,sid=,stat="], stdout=subprocess.PIPE, text=True).stdout
        pids = []
        for line in out.splitlines():
            pid, sid, stat = line.split()[:3]
            if int(sid) == self.proc.pid and int(pid) != self.proc.pid:
                pids.append((int(pid), stat))
        return pids

    def stop(self, timeout=15):
        if self.control:
            self.control.close()
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                try:
                    self.proc.wait(5)
                except subprocess.TimeoutExpired:
                    # Still there: it asks about unsaved work, and a second signal ends it.
                    self.proc.send_signal(signal.SIGTERM)
                    self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        # WebKit's network process writes localStorage out after the app has
        # gone: let the session drain before killing what is left of it.
        deadline = time.time() + 10
        while self.proc and any(not st.startswith("Z") for _, st in self.descendants()) and time.time() < deadline:
            time.sleep(0.05)
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError, AttributeError):
            pass
        if hasattr(self, "log"):
            self.log.close()

    def output(self):
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


def unique_colours(png):
    """How many colours a screenshot holds: a blank window has very few."""
    out = subprocess.run(["identify", "-format", "%k", str(png)], stdout=subprocess.PIPE, text=True, check=True)
    return int(out.stdout.strip())


class WindowTestCase(unittest.TestCase):
    """A test class whose tests share one virtual display (`self.xvfb.display`).
    `needs` names the programs its tests drive the window with: a missing one fails the
    class instead of skipping it."""

    needs = ()

    @classmethod
    def setUpClass(cls):
        missing = [tool for tool in cls.needs if not shutil.which(tool)]
        if missing:
            raise RuntimeError(f"{', '.join(missing)} missing: scripts/install-deps.sh installs it")
        cls.xvfb = Xvfb().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.__exit__(None, None, None)


SYSTEM_PYTHON = "/usr/bin/python3"

# A window offering the given files as a URI list, dragged by xdotool.
DRAG_SOURCE = r'''
import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk
x, y = int(sys.argv[1]), int(sys.argv[2])
uris = sys.argv[3:]
win = Gtk.Window(title="drag-source")
win.set_default_size(120, 60)
win.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                    Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda w, c, data, i, t: data.set_uris(uris))
win.connect("map-event", lambda *a: print("ready", flush=True))
win.show_all()
Gtk.main()
'''


def xdnd_drag(test, env, workdir, paths, to):
    """Drags the files from a window of another process onto the page with a real XDND
    drag, letting go at `to` (screen pixels)."""
    script = Path(workdir) / "drag_source.py"
    script.write_text(DRAG_SOURCE)
    source = subprocess.Popen([SYSTEM_PYTHON, str(script), "1100", "700", *[Path(p).as_uri() for p in paths]],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    test.addCleanup(source.stdout.close)
    test.addCleanup(source.wait)
    test.addCleanup(source.kill)
    ready, _, _ = select.select([source.stdout], [], [], 20)
    test.assertTrue(ready and source.stdout.readline().strip() == "ready", "drag source did not start")
    time.sleep(0.2)

    def xdotool(*args):
        subprocess.run(["xdotool", *args], env=env, check=True, stdout=subprocess.DEVNULL)

    start = (1160, 730)
    xdotool("mousemove", *map(str, start))
    time.sleep(0.1)
    xdotool("mousedown", "1")
    steps = 20
    for i in range(1, steps + 1):
        xdotool("mousemove", str(start[0] + (to[0] - start[0]) * i // steps), str(start[1] + (to[1] - start[1]) * i // steps))
        time.sleep(0.04)
    time.sleep(0.2)
    xdotool("mouseup", "1")


def drop_on_empty_library(test, app, env, paths):
    """Opens the empty Library and drags the files onto it with a real XDND drag; returns the
    height of the window's menu bar (page y + it = screen y)."""
    c = app.control
    c.wait_for("return document.querySelector('[data-engine-status]')?.dataset.engineStatus === 'ready'", timeout=60)
    c.eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: '2', ctrlKey: true})); return true")
    c.wait_for("return !!document.querySelector('.lib-empty-panel')", timeout=20)
    box = c.eval("const r = document.querySelector('.lib-empty-panel').getBoundingClientRect();"
                 "return {x: r.left + r.width / 2, y: r.top + r.height / 2, inner: window.innerHeight}")
    menu_bar = 800 - box["inner"]
    xdnd_drag(test, env, app.tmp, paths, (int(box["x"]), int(box["y"] + menu_bar)))
    return menu_bar


def add_from_refs(c, click, xdotool, query, title, rows=None):
    """In the workspace's Refs panel, types `query` into the library search with real keys and
    adds the paper `title` to the manuscript with a real click; waits for references.bib."""
    field = "document.querySelector('[aria-label=\"Search your library to cite\"]')"
    click("return %s" % field)
    xdotool("type", "--delay", "20", query)
    # The list settles on the whole query before a row is clicked: rows move while it filters.
    settled = "%s.value === %s" % (field, json.dumps(query))
    if rows is not None:
        settled += " && document.querySelectorAll('[aria-label$=\" to this manuscript\"]').length === %d" % rows
    c.wait_for("return " + settled)
    click("return document.querySelector(%s)" % json.dumps('[aria-label="Add %s to this manuscript"]' % title))
    c.wait_for("return document.querySelector('.ws-refs')?.innerText.includes('references.bib — 1 entry')", timeout=20)
