"""The engine as the real window sees it: the page hears the supervisor's
states, a killed engine comes back at the next generation, and Quit stops an
engine that ignores the termination signal within the exit bound.

The engine is the stand-in, launched through a resource folder of the test's
own whose interpreter is a small wrapper: it records each engine's pid and
can make the engine ignore SIGTERM."""

import json
import os
import signal
import time
import unittest
from pathlib import Path

from app import App, ROOT, WindowTestCase

WRAPPER = """#!/bin/sh
echo "$$" >> "$(dirname "$0")/../../../pids"
[ "$OSKEL_TEST_IGNORE_TERM" = 1 ] && trap '' TERM
exec /usr/bin/python3 "$@"
"""

LISTEN = """
if (!window.__engineEvents) {
  window.__engineEvents = [];
  await window.__OSKEL_IPC__.listen('engine:status', p => window.__engineEvents.push(p));
}
return true;
"""


def make_resources(tmp):
    res = Path(tmp) / "resources"
    bin_dir = res / "engine" / "python" / "bin"
    bin_dir.mkdir(parents=True)
    (res / "engine" / "pylib").symlink_to(ROOT / "engine" / "pylib")
    py = bin_dir / "python3.11"
    py.write_text(WRAPPER)
    py.chmod(0o755)
    return res


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split()[2] != "Z"
    except FileNotFoundError:
        return False


class EngineTest(WindowTestCase):
    def start_app(self, **env):
        import tempfile
        tmp = tempfile.mkdtemp(prefix="oskel-e2e-engine-")
        self.res = make_resources(tmp)
        env = dict({"OSKEL_RESOURCE_DIR": str(self.res)}, **env)
        self.app = App(self.xvfb.display, env=env)
        self.addCleanup(self.app.cleanup)
        self.app.start()
        self.app.control.eval(LISTEN)

    def pids(self):
        path = self.res / "pids"
        return [int(x) for x in path.read_text().split()] if path.exists() else []

    def events(self):
        return self.app.control.eval("return window.__engineEvents;")

    def wait_event(self, status, generation, timeout=30):
        return self.app.control.wait_for(
            "return window.__engineEvents.some(e => e.status === %s && e.generation === %d);"
            % (json.dumps(status), generation), timeout=timeout)

    def test_page_hears_the_lifecycle_and_a_killed_engine_returns_at_the_next_generation(self):
        self.start_app()
        # The first launch may be over before the page listened: ask for it.
        self.app.control.wait_for(
            "const s = await window.__OSKEL_IPC__.invoke('engine_state', {});"
            " return s && s.status === 'ready' && s.generation === 1;")
        # As a string, so the test channel's own JSON handling cannot reorder the keys.
        text = self.app.control.eval(
            "return JSON.stringify(await window.__OSKEL_IPC__.invoke('engine_connection', {}));")
        conn1 = json.loads(text)
        self.assertEqual(list(conn1.keys()), ["baseUrl", "token", "state"])
        self.assertEqual(conn1["state"], "ready")

        # The page itself reaches the engine with the address and token it was given.
        health = self.app.control.eval(
            "const c = await window.__OSKEL_IPC__.invoke('engine_connection', {});"
            " const r = await fetch(c.baseUrl + '/v1/capabilities',"
            " {headers: {Authorization: 'Bearer ' + c.token}}); return r.status;")
        self.assertEqual(health, 200)

        self.assertEqual(self.app.invoke("engine_restart"), {"ok": True, "value": None})
        self.wait_event("ready", 2)
        seen = [(e["status"], e["generation"]) for e in self.events()]
        self.assertEqual(seen, [("starting", 2), ("starting", 2), ("ready", 2)])
        self.app.screenshot("engine-ready")

        os.kill(self.pids()[-1], signal.SIGKILL)
        self.wait_event("ready", 3)
        seen = [(e["status"], e["generation"]) for e in self.events()][3:]
        self.assertEqual(seen, [("restarting", 2), ("starting", 3), ("starting", 3), ("ready", 3)])
        for e in self.events():
            self.assertNotIn("reason", e)
        conn3 = self.app.invoke("engine_connection")["value"]
        self.assertNotEqual(conn3["baseUrl"], conn1["baseUrl"])
        self.assertNotEqual(conn3["token"], conn1["token"])

    def test_quit_stops_an_engine_that_ignores_sigterm_within_the_bound(self):
        self.start_app(OSKEL_TEST_IGNORE_TERM="1")
        self.app.control.wait_for(
            "const s = await window.__OSKEL_IPC__.invoke('engine_state', {}); return s && s.status === 'ready';")
        engine = self.pids()[-1]
        self.assertTrue(alive(engine))
        t0 = time.time()
        self.app.control.request({"op": "exit"})
        self.app.proc.wait(15)
        took = time.time() - t0
        self.assertLess(took, 8.0 + 1.5, "exit must be bounded at 8 s plus the host's own shutdown")
        self.assertGreater(took, 4.5, "terminate was ignored, so the stop waited before killing")
        self.assertEqual(self.app.proc.returncode, 0)
        deadline = time.time() + 3
        while alive(engine) and time.time() < deadline:
            time.sleep(0.05)
        self.assertFalse(alive(engine), "no engine may outlive the application")


if __name__ == "__main__":
    unittest.main()
