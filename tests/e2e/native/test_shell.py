"""The real application window under Xvfb: page, policy, command bridge,
single instance and orderly exit."""

import hashlib
import http.server
import json
import os
import signal
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from app import App, BINARY, ROOT, WindowTestCase, unique_colours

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

    def test_many_commands_at_once_each_get_their_own_reply(self):
        # Task commands answer from worker threads in whatever order they end;
        # inline ones answer at once. Every call must still get its own answer.
        replies = self.app.control.eval("""
            const ipc = window.__OSKEL_IPC__, settle = (p) => p.then((v) => ({v}), (e) => ({e}));
            const calls = Array.from({length: 400}, (_, i) => {
              switch (i % 4) {
                case 0: return settle(ipc.invoke('__test_echo', {i, text: 'task ' + i}));
                case 1: return settle(ipc.invoke('__test_fail', {message: 'refused ' + i}));
                case 2: return settle(ipc.invoke('__test_echo_sync', {i}));
                default: return settle(ipc.invoke('__test_bytes', {size: i}).then((b) => b.byteLength));
              }
            });
            return await Promise.all(calls);
        """, timeout=120)
        expected = []
        for i in range(400):
            expected.append([{"v": {"i": i, "text": f"task {i}"}}, {"e": f"refused {i}"}, {"v": {"i": i}},
                             {"v": i}][i % 4])
        self.assertEqual(replies, expected)

    def test_after_a_burst_of_commands_the_idle_window_uses_no_processor_time(self):
        # Threads may stay awake for a moment after work; then all must sleep.
        ticks = os.sysconf("SC_CLK_TCK")

        def cpu_seconds():
            with open(f"/proc/{self.app.proc.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime of every thread

        # Start-up ends with work of its own: the reader's code and pdf.js are loaded and warmed
        # once the page is idle. Let that finish first (its stylesheet marks the start), so the
        # figure below is the commands' aftermath alone.
        self.app.control.wait_for("return !!document.querySelector('link[href*=\"/ReaderTab-\"]')",
                                  timeout=30)
        quiet = []
        for _ in range(20):
            before = cpu_seconds()
            time.sleep(1)
            quiet.append(round(cpu_seconds() - before, 2))
            if quiet[-1] < 0.05:
                break
        self.assertLess(quiet[-1], 0.05, f"never idle after start-up: {quiet}")

        done = self.app.control.eval("""
            let n = 0;
            for (let i = 0; i < 500; i++) n += (await window.__OSKEL_IPC__.invoke('__test_echo', {i})).i === i;
            await Promise.all(Array.from({length: 100}, (_, i) => window.__OSKEL_IPC__.invoke('__test_echo', {i})));
            return n;
        """)
        self.assertEqual(done, 500)
        time.sleep(0.5)
        before = cpu_seconds()
        time.sleep(2)
        self.assertLess(cpu_seconds() - before, 0.1)

    def test_loopback_requests_with_a_bearer_header_need_no_preflight(self):
        # The engine's bearer header would make the page ask an OPTIONS preflight before each
        # new address; the window exempts loopback from CORS checks, so it asks none. The
        # server here answers no preflight and sends no CORS headers at all.
        seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(("GET", self.path, self.headers.get("Authorization")))
                body = json.dumps({"path": self.path}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_OPTIONS(self):
                seen.append(("OPTIONS", self.path, None))
                self.send_response(405)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        base = f"http://127.0.0.1:{server.server_address[1]}"
        replies = self.app.control.eval("""
            const base = %s, out = [];
            for (const path of ['/v1/reviews/a/papers', '/v1/reviews/b/papers']) {
              const r = await fetch(base + path, {headers: {Authorization: 'Bearer t'}});
              out.push((await r.json()).path);
            }
            return out;
        """ % json.dumps(base))
        self.assertEqual(replies, ["/v1/reviews/a/papers", "/v1/reviews/b/papers"])
        self.assertEqual(seen, [("GET", "/v1/reviews/a/papers", "Bearer t"), ("GET", "/v1/reviews/b/papers", "Bearer t")])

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
        # The page is asked about unsaved work first: the window goes once it has answered.
        deadline = time.time() + 10
        while self.app.control.request({"op": "window"})["exists"]:
            self.assertLess(time.time(), deadline, "the window stayed")
            time.sleep(0.1)
        time.sleep(0.5)
        self.assertIsNone(self.app.proc.poll(), "closing the last window must not end the process")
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
        # Exited children of the web view are reaped by init, not by us; only live ones count.
        # The web view's processes end once they see the application gone: give them a moment.
        deadline = time.monotonic() + 5
        alive = [pid for pid, stat in self.app.descendants() if not stat.startswith("Z")]
        while alive and time.monotonic() < deadline:
            time.sleep(0.05)
            alive = [pid for pid, stat in self.app.descendants() if not stat.startswith("Z")]
        self.assertEqual(alive, [], "a child outlived the application")

    def test_log_file_is_written_in_the_state_folder(self):
        log = self.app.log_dir / "Oskel.log"
        self.app.stop()
        if log.exists():
            for line in log.read_text().splitlines():
                self.assertRegex(line, r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[(ERROR|WARN|INFO)\]\[[^\]]+\] ")


FILE_MANAGER_XML = """
<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""


class SlowFileManager:
    """org.freedesktop.FileManager1 on the session bus, answering ShowItems
    only after `delay` seconds; records what it was asked to show."""

    def __init__(self, delay):
        import threading
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        self.shown = []
        self.delay = delay
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        ready = threading.Event()

        def run():
            self.context.push_thread_default()
            bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
            info = Gio.DBusNodeInfo.new_for_xml(FILE_MANAGER_XML).interfaces[0]

            def call(conn, sender, path, iface, method, params, invocation):
                self.shown.extend(params.unpack()[0])
                source = GLib.timeout_source_new(int(self.delay * 1000))
                source.set_callback(lambda *_: invocation.return_value(None) or False)
                source.attach(self.context)

            bus.register_object("/org/freedesktop/FileManager1", info, call, None, None)
            Gio.bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.REPLACE,
                                           lambda *_: ready.set(), None)
            self.loop.run()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        if not ready.wait(10):
            raise AssertionError("could not own the file manager's name")

    def stop(self):
        self.loop.quit()
        self.thread.join(5)


class RevealTest(WindowTestCase):
    def test_a_slow_file_manager_never_holds_the_window(self):
        root = Path(tempfile.mkdtemp(prefix="oskel-reveal-"))
        (root / "main.tex").write_text("x")
        app = App(self.xvfb.display)
        self.addCleanup(app.cleanup)
        app.data_dir.mkdir(parents=True)
        (app.data_dir / "project-roots.json").write_text(json.dumps([str(root)]))
        manager = SlowFileManager(delay=1.5)  # within the 3 s the reveal waits for it
        self.addCleanup(manager.stop)
        app.start()
        # The reveal waits for the file manager; a command that runs on the main
        # thread, asked after it, must answer first.
        order = app.control.eval("""
            const order = [];
            const reveal = window.__OSKEL_IPC__.invoke('project_reveal_path', {root: %s, relPath: 'main.tex'})
              .then(() => order.push('reveal'));
            await window.__OSKEL_IPC__.invoke('project_ssh_hosts', {});
            order.push('inline');
            await reveal;
            return order;
        """ % json.dumps(str(root)))
        self.assertEqual(order, ["inline", "reveal"])
        self.assertEqual(manager.shown, [(root / "main.tex").as_uri()])


# The user's browser, as the desktop's default for https links: it writes down the terminate
# signals it was started with blocked (a bit mask: SIGHUP 1, SIGINT 2, SIGTERM 0x4000).
FAKE_BROWSER = """import sys
blocked = next(l for l in open("/proc/self/status") if l.startswith("SigBlk:")).split()[1]
with open(sys.argv[1], "w") as f:
    f.write(blocked + " " + sys.argv[2])
"""


class OpenerTest(WindowTestCase):
    def test_a_program_opened_for_the_user_can_be_ended_by_terminate_signals(self):
        # The application keeps them blocked for itself; a program it opens for the user (a
        # link's browser, a folder's file manager) must not inherit that, or a logout's SIGTERM
        # would leave it running.
        root = Path(tempfile.mkdtemp(prefix="oskel-opener-"))
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(root)]))
        (root / "main.tex").write_text("x")
        app = App(self.xvfb.display)
        self.addCleanup(app.cleanup)
        record = app.tmp / "opened"
        script = app.tmp / "opener.py"
        script.write_text(FAKE_BROWSER)
        apps = Path(app.env["XDG_DATA_HOME"]) / "applications"
        apps.mkdir(parents=True)
        (apps / "oskel-test-opener.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test opener\n"
            f"Exec=/usr/bin/python3 {script} {record} %u\nMimeType=x-scheme-handler/https;inode/directory;\n")
        config = Path(app.env["XDG_CONFIG_HOME"])
        config.mkdir(parents=True, exist_ok=True)
        (config / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/https=oskel-test-opener.desktop\ninode/directory=oskel-test-opener.desktop\n")
        app.data_dir.mkdir(parents=True)
        (app.data_dir / "project-roots.json").write_text(json.dumps([str(root)]))
        app.start()
        status = Path(f"/proc/{app.proc.pid}/status").read_text()
        own = next(l for l in status.splitlines() if l.startswith("SigBlk:")).split()[1]
        self.assertEqual(int(own, 16) & 0x4003, 0x4003, "the application does not keep them blocked")
        cases = [
            ("plugin:opener|open_url", {"url": "https://example.org/paper"}, "https://example.org/paper"),
            # No file manager on this session's bus: the folder is opened instead.
            ("project_reveal_path", {"root": str(root), "relPath": "main.tex"}, str(root)),
        ]
        for command, args, opened in cases:
            with self.subTest(command=command):
                record.unlink(missing_ok=True)
                reply = app.invoke(command, args)
                self.assertTrue(reply["ok"], reply)
                deadline = time.time() + 15
                while not (record.exists() and record.read_text()):
                    self.assertLess(time.time(), deadline, "the program was not started")
                    time.sleep(0.1)
                blocked, uri = record.read_text().split(" ", 1)
                self.assertEqual(uri.rstrip("/"), opened)
                self.assertEqual(int(blocked, 16) & 0x4003, 0, f"started with terminate signals blocked: {blocked}")


class LaunchTest(unittest.TestCase):
    def test_a_runtime_folder_too_long_for_the_socket_ends_the_launch_with_a_message(self):
        # Without its socket no later launch could hand over: this launch must
        # not quietly run as an instance nobody can reach.
        app = App(":0")
        self.addCleanup(app.cleanup)
        deep = app.tmp / ("r" * 120)
        deep.mkdir()
        app.env["XDG_RUNTIME_DIR"] = str(deep)
        p = subprocess.run([str(BINARY)], env=app.env, cwd=str(app.tmp), timeout=30,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(p.returncode, 101, p.stdout)
        self.assertIn("too long for the instance socket", p.stdout)
        self.assertIn(str(deep / "com.oskel.desktop" / "instance.sock"), p.stdout)


if __name__ == "__main__":
    unittest.main()
