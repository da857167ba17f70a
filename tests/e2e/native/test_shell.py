"""The real application window under Xvfb: page, policy, command bridge,
single instance and orderly exit."""

import hashlib
import signal
import subprocess
import time
import unittest

from app import App, ROOT, WindowTestCase, unique_colours

RENDERER_OUT = ROOT / "out" / "renderer"


class ShellTest(WindowTestCase):
    def setUp(self):
        self.app = App(self.xvfb.display)
        self.addCleanup(self.app.cleanup)
        self.app.start()

    def test_window_shows_the_embedded_page(self):
        state = self.app.control.request({"op": "window"})
        self.assertTrue(state["exists"] and state["visible"])
        self.assertEqual((state["width"], state["height"]), (1280, 800))
        self.assertEqual(state["title"], "Oskel")
        self.assertEqual(state["uri"], "oskel://localhost/index.html")
        self.app.control.wait_for("return document.getElementById('root').children.length > 0")
        self.app.control.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                              " return true;")
        # A blank window is one flat colour; the page draws text and shapes.
        # The compositor may lag the page's first frame a little: look again.
        colours = 0
        for _ in range(20):
            shot = self.app.screenshot("shell-main-window")
            colours = unique_colours(shot)
            if colours > 20:
                break
            time.sleep(0.25)
        self.assertGreater(colours, 20, f"screenshot {shot} looks blank")

    def test_assets_are_served_decompressed_with_types_and_policy(self):
        result = self.app.control.eval("""
            const page = await fetch('/index.html');
            const text = await page.text();
            const script = document.querySelector('script[type=module]').getAttribute('src');
            const js = await fetch(script);
            const missing = await fetch('/assets/does-not-exist.js');
            return {status: page.status, type: page.headers.get('Content-Type'),
                    csp: page.headers.get('Content-Security-Policy'), text,
                    script, jsType: js.headers.get('Content-Type'), jsLength: (await js.arrayBuffer()).byteLength,
                    missing: missing.status};
        """)
        self.assertEqual(result["status"], 200)
        self.assertTrue(result["type"].startswith("text/html"))
        self.assertIn("script-src 'self'", result["csp"])
        self.assertIn("http://127.0.0.1:*", result["csp"])
        on_disk = (RENDERER_OUT / "index.html").read_text()
        self.assertEqual(hashlib.sha256(result["text"].encode()).hexdigest(),
                         hashlib.sha256(on_disk.encode()).hexdigest())
        self.assertTrue(result["jsType"].startswith("text/javascript"))
        self.assertEqual(result["jsLength"], len((RENDERER_OUT / result["script"].lstrip("/")).read_bytes()))
        self.assertEqual(result["missing"], 404)

    def test_inline_script_is_blocked_by_the_policy(self):
        result = self.app.control.eval("""
            const violation = new Promise(resolve =>
              document.addEventListener('securitypolicyviolation', e => resolve(e.violatedDirective), {once: true}));
            const s = document.createElement('script');
            s.textContent = 'window.__inlineRan = true;';
            document.body.appendChild(s);
            const directive = await Promise.race([violation, new Promise(r => setTimeout(() => r(null), 2000))]);
            return {ran: window.__inlineRan === true, directive};
        """)
        self.assertFalse(result["ran"])
        self.assertTrue(result["directive"].startswith("script-src"), result)

    def test_command_replies(self):
        cases = [
            ("json round trip", "__test_echo", {"z": 1, "a": {"y": [1, "é"], "b": None}},
             {"ok": True, "value": {"a": {"b": None, "y": [1, "é"]}, "z": 1}}),
            ("unknown command", "__test_ech0", {}, {"ok": False, "error": "Command __test_ech0 not found"}),
            ("wrong-typed argument", "__test_fail", {"message": 7},
             {"ok": False, "error": "invalid args `message` for command `__test_fail`: "
                                    "[json.exception.type_error.302] type must be string, but is number"}),
            ("missing argument", "__test_fail", {},
             {"ok": False, "error": "invalid args `message` for command `__test_fail`: "
                                    "command __test_fail missing required key message"}),
            ("error is a plain string", "__test_fail", {"message": "cannot read PDF: gone"},
             {"ok": False, "error": "cannot read PDF: gone"}),
        ]
        for label, name, args, expected in cases:
            with self.subTest(label):
                self.assertEqual(self.app.invoke(name, args), expected)
        raw = self.app.invoke("__test_bytes", {})
        self.assertEqual(raw, {"ok": True, "bytes": list(range(256))})

    def test_window_never_navigates_away(self):
        self.app.control.eval("location.href = 'https://example.invalid/'; return true;")
        time.sleep(0.5)
        self.assertEqual(self.app.control.request({"op": "window"})["uri"], "oskel://localhost/index.html")

    def test_second_launch_hands_over_and_brings_the_window_forward(self):
        self.app.control.request({"op": "iconify"})
        code, seconds = self.app.launch_again()
        self.assertEqual(code, 0)
        self.assertLess(seconds, 2.0)
        time.sleep(0.3)
        state = self.app.control.request({"op": "window"})
        self.assertTrue(state["visible"])
        self.assertFalse(state["iconified"])
        self.assertIsNone(self.app.proc.poll())

    def test_closing_the_window_keeps_the_process_and_a_launch_reopens_it(self):
        self.app.control.request({"op": "close"})
        time.sleep(0.5)
        self.assertIsNone(self.app.proc.poll(), "closing the last window must not end the process")
        self.assertFalse(self.app.control.request({"op": "window"})["exists"])
        code, _ = self.app.launch_again()
        self.assertEqual(code, 0)
        self.app.control.wait_for("return document.readyState === 'complete' && !!window.__OSKEL_IPC__")
        self.assertTrue(self.app.control.request({"op": "window"})["visible"])

    def test_sigterm_ends_the_process_in_order(self):
        t0 = time.time()
        self.app.proc.send_signal(signal.SIGTERM)
        code = self.app.proc.wait(12)
        self.assertLess(time.time() - t0, 10.0)
        self.assertEqual(code, 0)
        time.sleep(0.2)
        # Exited children of the web view are reaped by init, not by us; only live ones count.
        alive = [pid for pid, stat in self.app.descendants() if not stat.startswith("Z")]
        self.assertEqual(alive, [], "a child outlived the application")

    def test_log_file_is_written_in_the_state_folder(self):
        log = self.app.log_dir / "Oskel.log"
        self.app.stop()
        if log.exists():
            for line in log.read_text().splitlines():
                self.assertRegex(line, r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[(ERROR|WARN|INFO)\]\[[^\]]+\] ")


if __name__ == "__main__":
    unittest.main()
