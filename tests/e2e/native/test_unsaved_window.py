"""Unsaved work in the real window: text typed with the real keyboard and not saved is never
lost by Ctrl+Q, by closing the window (Ctrl+W), by a reload of the page or by a terminate
signal (a logout, `kill`). Each asks first in a GNOME-style dialog, answered with real keys;
WebKit's own context menu offers no navigation."""

import json
import os
import shutil
import signal
import subprocess
import time
import unittest
from pathlib import Path

from app import App, ROOT, WindowTestCase
from test_engine import alive

MAIN_TEX = "\\documentclass{article}\n\\begin{document}\nFirst paragraph.\n\\end{document}\n"
TYPED = "Typed and not saved"
QUESTION = "Save changes to \u201cmain.tex\u201d before closing?"
# The engine, launched through a resource folder of the test's own: it records its pid, and
# its pid again when the termination signal ends it. The supervisor's stop sends that signal;
# the guard that outlives a crashed application kills outright, and leaves no record.
ENGINE_WRAPPER = """#!/bin/sh
here="$(dirname "$0")/../../.."
echo "$$" >> "$here/pids"
exec /usr/bin/python3 "$here/engine_ends.py" "$@"
"""
ENGINE_ENDS = """
import os, runpy, signal, sys

def terminated(sig, frame):
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "terminated"), "a") as f:
        f.write("%d\\n" % os.getpid())
    signal.signal(sig, signal.SIG_DFL)
    os.kill(os.getpid(), sig)

signal.signal(signal.SIGTERM, terminated)
assert sys.argv[1:3] == ["-m", "oskel_engine"], sys.argv
sys.argv = ["oskel_engine"] + sys.argv[3:]
runpy.run_module("oskel_engine", run_name="__main__", alter_sys=True)
"""


def make_resources(tmp):
    res = Path(tmp) / "resources"
    bin_dir = res / "engine" / "python" / "bin"
    bin_dir.mkdir(parents=True)
    (res / "engine" / "pylib").symlink_to(ROOT / "engine" / "pylib")
    (res / "engine_ends.py").write_text(ENGINE_ENDS)
    wrapper = bin_dir / "python3.11"
    wrapper.write_text(ENGINE_WRAPPER)
    wrapper.chmod(0o755)
    return res


class UnsavedWorkWindowTest(WindowTestCase):
    def setUp(self):
        # The keys and clicks come from xdotool: without it the test fails rather than skips.
        self.assertTrue(shutil.which("xdotool"), "xdotool is missing: scripts/install-deps.sh installs it")
        self.start_app()

    # ---- helpers ----

    def start_app(self):
        """A fresh application on a manuscript folder; its engine records its pid."""
        self.app = App(self.xvfb.display)
        self.addCleanup(self.app.cleanup)
        self.resources = make_resources(self.app.tmp)
        self.app.env["OSKEL_RESOURCE_DIR"] = str(self.resources)
        self.root = self.app.home / "Paper"
        self.root.mkdir(parents=True)
        self.main = self.root / "main.tex"
        self.main.write_text(MAIN_TEX)
        self.app.data_dir.mkdir(parents=True, exist_ok=True)
        (self.app.data_dir / "project-roots.json").write_text(json.dumps([str(self.root)]))
        self.app.start()
        self.c = self.app.control

    def running_engine(self):
        """The pid of the engine once the supervisor reports it ready."""
        self.c.wait_for("const s = await window.__OSKEL_IPC__.invoke('engine_state', {}); return s?.status === 'ready';",
                        timeout=60)
        pids = (self.resources / "pids").read_text().split()
        engine = int(pids[-1])
        self.assertTrue(alive(engine))
        return engine

    def assert_engine_stopped_in_order(self, engine):
        """Gone, and ended by the supervisor's termination signal rather than killed."""
        deadline = time.time() + 3
        while alive(engine) and time.time() < deadline:
            time.sleep(0.05)
        self.assertFalse(alive(engine), "the engine outlived the application")
        record = self.resources / "terminated"
        ended = record.read_text().split() if record.exists() else []
        self.assertIn(str(engine), ended, "the engine was not stopped by the application before it ended")

    def signal_app(self, sig=signal.SIGTERM):
        os.kill(self.app.proc.pid, sig)

    def signal_group(self, sig):
        """As Ctrl+C in the launching terminal, `kill -TERM -<pgid>` or a terminal closing: the
        signal goes to every process of the application's group, the page's processes among them."""
        pgid = os.getpgid(self.app.proc.pid)
        self.assertEqual(pgid, self.app.proc.pid, "the application does not lead its own group")
        os.killpg(pgid, sig)

    def page_processes(self):
        """The pids of WebKit's processes (the page's and the network's) in the application's group."""
        pids = []
        for pid, stat in self.app.descendants():
            try:
                comm = Path(f"/proc/{pid}/comm").read_text().strip()
                in_group = os.getpgid(pid) == self.app.proc.pid
            except (FileNotFoundError, ProcessLookupError):
                continue
            if comm.startswith("WebKit") and in_group and not stat.startswith("Z"):
                pids.append(pid)
        return sorted(pids)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=dict(self.app.env), check=True, stdout=subprocess.PIPE,
                              text=True).stdout

    def open_workspace(self):
        """Restores a workspace tab on the manuscript folder (the page is still clean: no question)."""
        # The shell writes its own (empty) tab list once mounted: set ours after that.
        self.c.wait_for("return !!document.querySelector('.app-shell');", timeout=60)
        tab_id = "workspace:" + str(self.root)
        session = {"tabs": [{"id": tab_id, "kind": "workspace", "title": "Paper", "root": str(self.root)}],
                   "activeId": tab_id}
        # The shell may still write its own list after mounting: set ours until it stays.
        for _ in range(20):
            self.c.eval("localStorage.setItem('kivo.session.tabs', %s); return true;" % json.dumps(json.dumps(session)))
            time.sleep(0.3)
            if tab_id in (self.c.eval("return localStorage.getItem('kivo.session.tabs');") or ""):
                break
        else:
            self.fail("the tab list could not be set")
        self.c.eval("setTimeout(() => location.reload(), 0); return true;")
        try:
            self.c.wait_for("return document.readyState === 'complete' && !!window.__OSKEL_IPC__"
                            " && [...document.querySelectorAll('.cm-line')].some((el) => el.textContent === 'First paragraph.');",
                            timeout=60)
        except AssertionError:
            shot = self.app.screenshot("unsaved-workspace-not-open")
            raise AssertionError(f"the workspace did not open (see {shot}): "
                                 + str(self.c.eval("return document.body.innerText.slice(0, 400);")))

    def focus_main(self):
        wid = self.xdotool("search", "--onlyvisible", "--pid", str(self.app.proc.pid)).split()[0]
        self.xdotool("windowfocus", "--sync", wid)

    def screen_offset(self):
        """Where the page's viewport sits on the screen, found by moving the real pointer."""
        self.focus_main()
        self.c.eval("window.__seen = null; addEventListener('mousemove', (e) => (window.__seen = [e.clientX, e.clientY])); return true;")
        self.xdotool("mousemove", "600", "400")
        first = self.c.wait_for("return window.__seen;")
        self.xdotool("mousemove", "640", "420")
        seen = self.c.wait_for("const s = window.__seen; return s[0] === %d && s[1] === %d ? s : null;"
                               % (first[0] + 40, first[1] + 20))
        return 640 - seen[0], 420 - seen[1]

    def real_click(self, x, y, button="1"):
        dx, dy = self.screen_offset()
        self.xdotool("mousemove", str(round(x + dx)), str(round(y + dy)))
        self.xdotool("click", button)

    def type_into_manuscript(self, text=TYPED):
        box = self.c.wait_for("""
            const line = [...document.querySelectorAll('.cm-line')].find((el) => el.textContent === 'First paragraph.');
            const r = line?.getBoundingClientRect();
            return r && r.height > 0 ? { x: r.right - 2, y: r.top + r.height / 2 } : null;
        """)
        self.real_click(box["x"], box["y"])
        self.xdotool("key", "End")
        self.xdotool("type", "--delay", "5", " " + text)
        self.c.wait_for("return [...document.querySelectorAll('.cm-line')].some((el) => el.textContent.includes(%s));"
                        % json.dumps(text))

    def page_shows(self, text):
        return self.c.eval("return [...document.querySelectorAll('.cm-line')].some((el) => el.textContent.includes(%s));"
                           % json.dumps(text))

    def toplevels(self):
        return self.c.request({"op": "toplevels"})["windows"]

    def wait_dialog(self, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.assertIsNone(self.app.proc.poll(), "the application ended instead of asking")
            dialogs = [w for w in self.toplevels() if w["kind"] == "dialog"]
            if dialogs:
                return dialogs[0]
            time.sleep(0.1)
        self.fail("no dialog was shown")

    def answer(self, dialog, *keys):
        """Real keys to the dialog's own window."""
        self.xdotool("windowfocus", "--sync", str(dialog["xid"]))
        self.xdotool("key", "--clearmodifiers", *keys)

    def wait_no_dialog(self, timeout=10):
        deadline = time.time() + timeout
        while any(w["kind"] == "dialog" for w in self.toplevels()):
            self.assertLess(time.time(), deadline, "the dialog stayed")
            time.sleep(0.1)

    def wait_exit(self, timeout=15):
        try:
            return self.app.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("the application did not exit")

    # ---- tests ----

    def test_quit_asks_cancel_keeps_the_edit_and_save_writes_it_before_exiting(self):
        self.open_workspace()
        self.type_into_manuscript()
        self.focus_main()
        self.xdotool("key", "--clearmodifiers", "ctrl+q")
        dialog = self.wait_dialog()
        self.assertEqual(dialog["text"], QUESTION)
        self.assertIn("permanently lost", dialog["secondary"])
        # GNOME's order: the destructive choice, Cancel, then the default Save.
        self.assertEqual(dialog["buttons"], ["Close without Saving", "Cancel", "Save"])
        self.app.screenshot("unsaved-quit-dialog")

        # Escape is Cancel: the application and the edit stay, nothing is written.
        self.answer(dialog, "Escape")
        self.wait_no_dialog()
        time.sleep(0.5)
        self.assertIsNone(self.app.proc.poll(), "Cancel ended the application")
        self.assertTrue(self.page_shows(TYPED), "the edit is gone from the page")
        self.assertEqual(self.main.read_text(), MAIN_TEX)

        # Quit again; Return is the default, Save: the file is written, then the application ends.
        self.focus_main()
        self.xdotool("key", "--clearmodifiers", "ctrl+q")
        self.answer(self.wait_dialog(), "Return")
        self.assertEqual(self.wait_exit(), 0)
        self.assertIn("First paragraph. " + TYPED, self.main.read_text())

    def test_close_without_saving_from_quit_ends_without_writing(self):
        self.open_workspace()
        self.type_into_manuscript()
        self.focus_main()
        self.xdotool("key", "--clearmodifiers", "ctrl+q")
        self.answer(self.wait_dialog(), "alt+w")
        self.assertEqual(self.wait_exit(), 0)
        self.assertEqual(self.main.read_text(), MAIN_TEX)

    def test_quit_with_nothing_unsaved_exits_at_once(self):
        self.open_workspace()
        self.focus_main()
        self.xdotool("key", "--clearmodifiers", "ctrl+q")
        self.assertEqual(self.wait_exit(), 0)

    def test_closing_the_window_with_an_unsaved_edit_does_not_lose_it(self):
        self.open_workspace()
        self.type_into_manuscript()
        self.focus_main()
        self.xdotool("key", "--clearmodifiers", "ctrl+w")
        dialog = self.wait_dialog()
        self.assertEqual(dialog["text"], QUESTION)
        self.answer(dialog, "Escape")
        self.wait_no_dialog()
        time.sleep(0.5)
        window = self.c.request({"op": "window"})
        self.assertTrue(window["exists"] and window["visible"], "Cancel closed the window")
        self.assertTrue(self.page_shows(TYPED))

        # Closed with Save: the window goes, the process stays, the edit is on disk.
        self.focus_main()
        self.xdotool("key", "--clearmodifiers", "ctrl+w")
        self.answer(self.wait_dialog(), "Return")
        deadline = time.time() + 10
        while self.c.request({"op": "window"})["exists"]:
            self.assertLess(time.time(), deadline, "the window stayed after Save")
            time.sleep(0.1)
        self.assertIsNone(self.app.proc.poll(), "closing the window must not end the process")
        self.assertIn("First paragraph. " + TYPED, self.main.read_text())

        # A second launch brings the window back with the saved text.
        code, _ = self.app.launch_again()
        self.assertEqual(code, 0)
        self.c.wait_for("return [...document.querySelectorAll('.cm-line')].some((el) => el.textContent.includes(%s));"
                        % json.dumps(TYPED), timeout=60)

    def test_a_reload_with_an_unsaved_edit_asks_first(self):
        self.open_workspace()
        self.type_into_manuscript()
        self.c.eval("window.__sameDocument = true; setTimeout(() => location.reload(), 0); return true;")
        dialog = self.wait_dialog()
        self.assertEqual(dialog["text"], "Save changes to \u201cmain.tex\u201d before reloading?")
        self.assertEqual(dialog["buttons"], ["Reload without Saving", "Cancel", "Save"])
        self.answer(dialog, "Escape")
        self.wait_no_dialog()
        time.sleep(0.5)
        self.assertTrue(self.c.eval("return window.__sameDocument === true;"), "the page was reloaded")
        self.assertTrue(self.page_shows(TYPED))

        # Agreed: the page reloads, and the edit was dropped as chosen.
        self.c.eval("setTimeout(() => location.reload(), 0); return true;")
        self.answer(self.wait_dialog(), "alt+w")
        self.c.wait_for("return document.readyState === 'complete' && window.__sameDocument === undefined"
                        " && [...document.querySelectorAll('.cm-line')].some((el) => el.textContent === 'First paragraph.');",
                        timeout=60)
        self.assertEqual(self.main.read_text(), MAIN_TEX)

    # ---- terminate signals ----

    def test_sigterm_with_an_unsaved_edit_asks_as_quit_and_keeps_the_edit(self):
        self.open_workspace()
        engine = self.running_engine()
        self.type_into_manuscript()
        self.signal_app(signal.SIGTERM)
        dialog = self.wait_dialog()
        self.assertEqual(dialog["text"], QUESTION)
        self.assertEqual(dialog["buttons"], ["Close without Saving", "Cancel", "Save"])
        time.sleep(0.5)
        self.assertIsNone(self.app.proc.poll(), "the signal ended the application while asking")
        window = self.c.request({"op": "window"})
        self.assertTrue(window["exists"] and window["visible"], "the window went while asking")
        self.assertEqual(self.main.read_text(), MAIN_TEX)
        self.assertTrue(self.page_shows(TYPED), "the edit is gone from the page")

        # Cancel, as on Quit: everything stays, the engine too.
        self.answer(dialog, "Escape")
        self.wait_no_dialog()
        time.sleep(0.5)
        self.assertIsNone(self.app.proc.poll(), "Cancel ended the application")
        self.assertTrue(self.page_shows(TYPED))
        self.assertEqual(self.main.read_text(), MAIN_TEX)
        self.assertTrue(alive(engine))

        # A later signal asks again; Save writes the file, then the application ends in order.
        self.signal_app(signal.SIGTERM)
        self.answer(self.wait_dialog(), "Return")
        self.assertEqual(self.wait_exit(), 0)
        self.assertIn("First paragraph. " + TYPED, self.main.read_text())
        self.assert_engine_stopped_in_order(engine)

    def test_close_without_saving_after_a_signal_ends_without_writing(self):
        self.open_workspace()
        self.type_into_manuscript()
        self.signal_app(signal.SIGTERM)
        self.answer(self.wait_dialog(), "alt+w")
        self.assertEqual(self.wait_exit(), 0)
        self.assertEqual(self.main.read_text(), MAIN_TEX)

    def test_a_terminate_signal_with_nothing_unsaved_ends_at_once_and_stops_the_engine(self):
        cases = [(signal.SIGTERM, self.signal_app), (signal.SIGINT, self.signal_app), (signal.SIGHUP, self.signal_app),
                 (signal.SIGTERM, self.signal_group), (signal.SIGINT, self.signal_group)]
        for n, (sig, send) in enumerate(cases):
            with self.subTest(signal=sig.name, to=send.__name__):
                if n:
                    self.start_app()
                engine = self.running_engine()
                t0 = time.time()
                send(sig)
                self.assertEqual(self.wait_exit(), 0)
                self.assertLess(time.time() - t0, 10.0)
                self.assert_engine_stopped_in_order(engine)

    def test_a_signal_to_the_whole_group_asks_as_quit_and_keeps_the_edit(self):
        self.open_workspace()
        engine = self.running_engine()
        self.type_into_manuscript()
        page = self.page_processes()
        self.assertTrue(page, "no WebKit process in the application's group: the group signal would test nothing")
        # Each in turn: asked as Quit, the page and its edit alive, Cancel keeps everything.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            self.signal_group(sig)
            dialog = self.wait_dialog()
            self.assertEqual(dialog["text"], QUESTION, sig.name)
            time.sleep(0.5)
            self.assertEqual(self.page_processes(), page, f"the page's processes died of {sig.name}")
            self.assertTrue(self.page_shows(TYPED), "the edit is gone from the page")
            self.assertTrue(alive(engine), f"the engine died of {sig.name}")
            self.answer(dialog, "Escape")
            self.wait_no_dialog()
            time.sleep(0.5)
            self.assertIsNone(self.app.proc.poll(), "Cancel ended the application")
            window = self.c.request({"op": "window"})
            self.assertTrue(window["exists"] and window["visible"], "Cancel did not keep the window")
            self.assertTrue(self.page_shows(TYPED))
            self.assertEqual(self.main.read_text(), MAIN_TEX)

        # Asked once more and saved: written, then the application ends and stops the engine in order.
        self.signal_group(signal.SIGTERM)
        self.answer(self.wait_dialog(), "Return")
        self.assertEqual(self.wait_exit(), 0)
        self.assertIn("First paragraph. " + TYPED, self.main.read_text())
        self.assert_engine_stopped_in_order(engine)

    def second_signal_while_asking_saves(self, send, sig):
        self.open_workspace()
        engine = self.running_engine()
        self.type_into_manuscript()
        send(sig)
        self.wait_dialog()
        # Nobody answers; the sender insists. The edit is written rather than lost.
        send(sig)
        self.assertEqual(self.wait_exit(), 0)
        self.assertIn("First paragraph. " + TYPED, self.main.read_text())
        self.assert_engine_stopped_in_order(engine)

    def test_a_second_group_signal_while_asking_saves_the_edit_and_ends(self):
        self.second_signal_while_asking_saves(self.signal_group, signal.SIGINT)

    def test_a_second_signal_while_asking_saves_the_edit_and_ends(self):
        self.second_signal_while_asking_saves(self.signal_app, signal.SIGTERM)

    def test_a_file_changed_on_disk_is_never_written_over_when_leaving(self):
        self.open_workspace()
        engine = self.running_engine()
        self.type_into_manuscript()
        theirs = MAIN_TEX.replace("First paragraph.", "Written by another program.")
        self.main.write_text(theirs)

        # The question's Save: the user is there, so the changed file is theirs to resolve.
        self.signal_app(signal.SIGTERM)
        self.answer(self.wait_dialog(), "Return")
        failure = self.wait_dialog()
        self.assertEqual(failure["text"], "Not all changes could be saved")
        self.assertIn("main.tex changed on disk while it had unsaved edits", failure["secondary"])
        self.assertEqual(self.main.read_text(), theirs)
        self.answer(failure, "Return")
        self.wait_no_dialog()
        time.sleep(0.5)
        self.assertIsNone(self.app.proc.poll(), "the application ended with the edit unsaved")
        self.assertTrue(self.page_shows(TYPED))
        self.c.wait_for("return !!document.querySelector('[data-conflicts=\"yes\"]');")

        # Asked again and nobody answers; the sender insists: the other program's text stays,
        # the edit goes to a file beside it, and the application ends in order.
        self.signal_app(signal.SIGTERM)
        self.wait_dialog()
        self.signal_app(signal.SIGTERM)
        self.assertEqual(self.wait_exit(), 0)
        self.assertEqual(self.main.read_text(), theirs)
        aside = self.root / "main.tex.unsaved"
        self.assertTrue(aside.exists(), sorted(p.name for p in self.root.iterdir()))
        self.assertIn("First paragraph. " + TYPED, aside.read_text())
        self.assert_engine_stopped_in_order(engine)
        self.assertIn("its unsaved edits were written to main.tex.unsaved", self.app.output()
                      + "".join(f.read_text(errors="replace") for f in self.app.log_dir.glob("*.log")))

    def test_a_signal_while_closing_the_window_is_asked_quits_once_answered(self):
        self.open_workspace()
        self.type_into_manuscript()
        self.focus_main()
        self.xdotool("key", "--clearmodifiers", "ctrl+w")
        dialog = self.wait_dialog()
        self.signal_app(signal.SIGTERM)
        time.sleep(0.5)
        self.assertIsNone(self.app.proc.poll(), "the signal ended the application while asking")
        self.assertEqual(len([w for w in self.toplevels() if w["kind"] == "dialog"]), 1)
        # Saved as the window closes; the signal's quit then goes through with nothing unsaved.
        self.answer(dialog, "Return")
        self.assertEqual(self.wait_exit(), 0)
        self.assertIn("First paragraph. " + TYPED, self.main.read_text())

    def test_the_context_menu_offers_no_navigation(self):
        self.open_workspace()
        # The empty part of the sidebar, below the file tree.
        spot = self.c.wait_for("""
            const tree = document.querySelector('.ws-sidebar');
            const r = tree?.getBoundingClientRect();
            return r && r.height > 200 ? { x: r.left + r.width / 2, y: r.bottom - 40 } : null;
        """)
        self.real_click(spot["x"], spot["y"], button="3")
        time.sleep(0.8)
        menus = [w for w in self.toplevels() if w["kind"] == "menu"]
        items = [item for m in menus for item in m["items"]]
        for word in ("Back", "Forward", "Stop", "Reload"):
            self.assertNotIn(word, items, f"the sidebar's menu offers {word}: {items}")
        self.xdotool("key", "Escape")

        # In the editor's text WebKit's editing items stay.
        field = self.c.wait_for("""
            const line = [...document.querySelectorAll('.cm-line')].find((el) => el.textContent === 'First paragraph.');
            const r = line?.getBoundingClientRect();
            return r && r.height > 0 ? { x: r.left + 20, y: r.top + r.height / 2 } : null;
        """)
        self.real_click(field["x"], field["y"], button="3")
        deadline = time.time() + 5
        items = []
        while time.time() < deadline and not items:
            items = [item for w in self.toplevels() if w["kind"] == "menu" for item in w["items"]]
            time.sleep(0.1)
        self.assertIn("Paste", items)
        for word in ("Back", "Forward", "Stop", "Reload"):
            self.assertNotIn(word, items)
        self.xdotool("key", "Escape")


if __name__ == "__main__":
    unittest.main()
