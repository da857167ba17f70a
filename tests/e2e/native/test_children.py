"""Nothing the application starts outlives it: quitting in the middle of a
compile, or the application killed outright (SIGKILL), leaves neither the
engine nor a TeX process running. Both the headless command harness and the
real window are tried; each compiles a document that never ends, so its
pdflatex (a grandchild, under latexmk) would otherwise run on for ever."""

import json
import os
import queue
import signal
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from app import App, BUILD, WindowTestCase
from test_engine import make_resources

HARNESS = BUILD / "oskel-harness"
ENDLESS = "\\documentclass{article}\\begin{document}\nendless \\def\\x{\\x}\\x\n\\end{document}\n"


def live_processes_mentioning(needle):
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
            state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if needle in cmdline and state != "Z":
            found.append(cmdline)
    return found


def alive(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


class Sandbox:
    """Folders of one run: home, data, state, runtime, an opened manuscript
    holding the endless document, and a resource folder whose engine records
    its pid."""

    def __init__(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="oskel-children-"))
        self.env = dict(os.environ)
        for key, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_STATE_HOME", "state"),
                         ("XDG_RUNTIME_DIR", "run"), ("XDG_CONFIG_HOME", "config")):
            (self.tmp / sub).mkdir(mode=0o700)
            self.env[key] = str(self.tmp / sub)
        self.res = make_resources(self.tmp)
        self.env["OSKEL_RESOURCE_DIR"] = str(self.res)
        self.root = self.tmp / "paper"
        self.root.mkdir()
        (self.root / "main.tex").write_text(ENDLESS)
        data = self.tmp / "data" / "com.oskel.desktop"
        data.mkdir(parents=True)
        (data / "project-roots.json").write_text(json.dumps([str(self.root)]))
        self.builds = str(data / "latex-builds")

    def engine_pids(self):
        path = self.res / "pids"
        return [int(x) for x in path.read_text().split()] if path.exists() else []

    def tex_processes(self):
        # latexmk and pdflatex name the build folder on their command lines.
        return live_processes_mentioning(self.builds)

    def nothing_left(self):
        return not self.tex_processes() and not any(alive(p) for p in self.engine_pids())


class Harness:
    def __init__(self, sandbox):
        self.proc = subprocess.Popen([str(HARNESS)], env=sandbox.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.next_id = 1
        # Read everything it prints, so a full pipe never stalls it.
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def read(self):
        line = self.lines.get(timeout=60)
        if line is None:
            raise AssertionError("the harness ended")
        return json.loads(line)

    def send(self, name, args):
        self.proc.stdin.write((json.dumps({"id": self.next_id, "name": name, "args": args}) + "\n").encode())
        self.proc.stdin.flush()
        self.next_id += 1

    def wait_for_event(self, predicate):
        while True:
            msg = self.read()
            if "event" in msg and predicate(msg):
                return msg

    def cleanup(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


class ChildrenTest(WindowTestCase):
    def run_harness(self, end):
        box = Sandbox()
        harness = Harness(box)
        self.addCleanup(harness.cleanup)
        harness.wait_for_event(lambda m: m["event"] == "engine:status" and m["payload"]["status"] == "ready")
        harness.send("latex_compile", {"root": str(box.root), "mainTexPath": "main.tex"})
        wait_until(lambda: any("pdflatex" in c for c in box.tex_processes()), 60, "pdflatex to run")
        self.assertTrue(box.engine_pids() and all(alive(p) for p in box.engine_pids()))
        end(harness.proc)
        wait_until(box.nothing_left, 10, "the engine and TeX to end: " + repr(box.tex_processes()))

    def test_quitting_the_harness_mid_compile_leaves_no_process(self):
        def quit(proc):
            proc.stdin.close()  # the harness's quit
            proc.wait(30)
        self.run_harness(quit)

    def test_killing_the_harness_mid_compile_leaves_no_process(self):
        self.run_harness(lambda proc: proc.send_signal(signal.SIGKILL))

    def test_killing_the_application_leaves_neither_engine_nor_compiler(self):
        box = Sandbox()
        app = App(self.xvfb.display, env={k: box.env[k] for k in ("OSKEL_RESOURCE_DIR",)},
                  home=box.tmp / "home")
        for key in ("XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"):
            app.env[key] = box.env[key]
        self.addCleanup(app.cleanup)
        app.start()
        app.control.wait_for(
            "const s = await window.__OSKEL_IPC__.invoke('engine_state', {}); return !!s && s.status === 'ready';")
        app.control.eval("window.__OSKEL_IPC__.invoke('latex_compile', %s).catch(() => {}); return true;"
                         % json.dumps({"root": str(box.root), "mainTexPath": "main.tex"}))
        wait_until(lambda: any("pdflatex" in c for c in box.tex_processes()), 60, "pdflatex to run")
        app.proc.send_signal(signal.SIGKILL)
        app.proc.wait(10)
        wait_until(box.nothing_left, 10, "the engine and TeX to end: " + repr(box.tex_processes()))


if __name__ == "__main__":
    unittest.main()
