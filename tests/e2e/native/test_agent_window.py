"""The agent panel in the real window: an answer streamed by the engine the shell launched
shows up in parts, before the answer is complete."""

import glob
import json
import os
import subprocess
import tempfile
import time
import unittest

from app import ROOT, App, WindowTestCase

WORDS = " ".join(f"word{i}" for i in range(1, 41))
SCRIPT = {"rules": [
    {"match": {"conversation_prefix": "title-"}, "steps": [{"final": "Window stream"}]},
    {"match": {"prompt_contains": "Summarize"}, "steps": [{"text": WORDS, "delay": 0.15}, {"final": WORDS + " END"}]},
]}

ANSWER_JS = "return document.querySelector('[data-scope=\"plan\"] [data-role=\"assistant\"]')?.textContent ?? '';"


def worker_threads(app):
    """The page's worker threads: WebKit names each dedicated worker's thread "WebCore: Worker"."""
    count = 0
    for pid, _ in app.descendants():
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"WebKitWebProcess" not in f.read():
                    continue
            for comm in glob.glob(f"/proc/{pid}/task/*/comm"):
                with open(comm) as f:
                    count += f.read().strip() == "WebCore: Worker"
        except OSError:
            continue
    return count


class AgentWindowTest(WindowTestCase):
    def test_a_streamed_answer_arrives_in_parts(self):
        script = os.path.join(self.enterContext(tempfile.TemporaryDirectory()), "script.json")
        with open(script, "w") as f:
            json.dump(SCRIPT, f)
        app = App(self.xvfb.display, env={"OSKEL_STANDIN_AGENT_SCRIPT": script})
        self.addCleanup(app.cleanup)
        started = time.monotonic()
        app.start()
        app.control.wait_for("return document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready';", timeout=90)
        app.control.eval("""
            window.dispatchEvent(new KeyboardEvent('keydown', {key: '1', code: 'Digit1', ctrlKey: true, bubbles: true}));
            return true;""")
        app.control.wait_for("return !!document.querySelector('.section-center[data-section=\"plan\"]');")
        app.control.eval("window.dispatchEvent(new CustomEvent('kivo:toggle-right-panel')); return true;")
        app.control.wait_for("return !!document.querySelector('[data-testid=\"agent-panel\"][data-scope=\"plan\"] .agent-starter');")
        # A moment after the start, pdf.js is warmed in a worker that stays, and the citation
        # network's code is loaded ahead with a short-lived worker of its own: counted once only
        # pdf.js's runs, and has for a second.
        deadline = time.monotonic() + 40
        steady_since = None
        while time.monotonic() < deadline:
            now = time.monotonic()
            if worker_threads(app) != 1 or now < started + 10:
                steady_since = None
            elif steady_since is None:
                steady_since = now
            elif now - steady_since >= 1:
                break
            time.sleep(0.1)
        workers_before = worker_threads(app)
        self.assertEqual(workers_before, 1)
        app.control.eval("""
            [...document.querySelectorAll('[data-scope="plan"] .agent-starter')].find((b) => b.textContent === 'Summarize this document').click();
            return true;""")
        partial = app.control.wait_for(
            "const t = document.querySelector('[data-scope=\"plan\"] [data-role=\"assistant\"]')?.textContent ?? '';"
            " return /word3\\b/.test(t) && !/END/.test(t) ? t : '';", timeout=60, interval=0.05)
        app.control.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;")
        app.screenshot("agent-window-streaming")
        shown = app.control.eval(ANSWER_JS)
        self.assertNotIn("END", shown, "the screenshot shows the answer before its end")
        final = app.control.wait_for("const t = (() => { %s })(); return /END/.test(t) ? t : '';" % ANSWER_JS,
                                     timeout=60, interval=0.05)
        self.assertEqual(final, WORDS + " END")
        self.assertTrue(final.startswith(partial) and len(partial) < len(final), (partial, final))
        # The turn was read by the stream worker, not by the page after the worker failed to start.
        self.assertEqual(worker_threads(app), workers_before + 1)
        app.screenshot("agent-window-answered")

    def test_no_markup_is_injected_in_the_agent_code(self):
        found = subprocess.run(["grep", "-rn", "dangerouslySetInnerHTML", str(ROOT / "renderer/src/agent")],
                               stdout=subprocess.PIPE, text=True)
        self.assertEqual((found.returncode, found.stdout), (1, ""))


if __name__ == "__main__":
    unittest.main()
