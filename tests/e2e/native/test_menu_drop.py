"""The application menu's accelerators and files dropped on the real window
under Xvfb: keys go through xdotool, drops are real XDND drags from a small
GTK drag source in another process."""

import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from app import SYSTEM_PYTHON, App, WindowTestCase, xdnd_drag


# Calls a command from the page; bytes come back as their size and SHA-256.
INVOKE = """
try {
  const v = await window.__OSKEL_IPC__.invoke(%s, %s);
  if (v instanceof ArrayBuffer) {
    const d = new Uint8Array(await crypto.subtle.digest('SHA-256', v));
    return {ok: true, size: v.byteLength, sha256: Array.from(d).map(b => b.toString(16).padStart(2, '0')).join('')};
  }
  return {ok: true, value: v};
} catch (e) { return {ok: false, error: String(e)}; }
"""

NOT_DROPPED = "path was not dropped on the window"
NOT_READABLE = "file is not readable as a dropped import"
NOT_FOUND = "file not found"


def system_gtk_available():
    return subprocess.run([SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Gtk', '3.0')"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class MenuDropTest(WindowTestCase):
    needs = ("xdotool",)

    def setUp(self):
        # The drag's source window is made with the system Python's GTK.
        self.assertTrue(system_gtk_available(), "the system Python has no GTK bindings (python3-gi, gir1.2-gtk-3.0)")
        self.env = dict(os.environ, DISPLAY=self.xvfb.display)
        self.files = Path(tempfile.mkdtemp(prefix="oskel-drop-"))
        self.addCleanup(shutil.rmtree, self.files, True)
        self.start_app()

    def start_app(self, env=None):
        if getattr(self, "app", None):
            self.app.cleanup()
        self.app = App(self.xvfb.display, env=env)
        self.addCleanup(self.app.cleanup)
        self.app.start()

    def focus_window(self):
        wid = self.xdotool("search", "--onlyvisible", "--pid", str(self.app.proc.pid)).split()[0]
        self.xdotool("mousemove", "640", "400")
        self.xdotool("windowfocus", "--sync", wid)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True, stdout=subprocess.PIPE,
                              text=True).stdout

    def invoke(self, name, args):
        return self.app.control.eval(INVOKE % (json.dumps(name), json.dumps(args)))

    def drag(self, paths, to=(400, 310)):
        xdnd_drag(self, self.env, self.files, paths, to)

    def watch_page(self):
        """Records, in the page, host drop events, the bridge's drops and any native drag event."""
        self.app.control.eval("""
          window.__hostDrops = []; window.__pageDrops = []; window.__native = [];
          window.__OSKEL_IPC__.listen('oskel://drag-drop', p => window.__hostDrops.push(p));
          for (const t of ['dragenter', 'dragover', 'dragleave', 'drop'])
            document.addEventListener(t, e => { if (e.isTrusted) window.__native.push(t); }, true);
          document.addEventListener('drop', async e => {
            if (e.isTrusted) return;
            const files = [...e.dataTransfer.files];
            const seen = await Promise.all(files.map(async f => {
              const d = new Uint8Array(await crypto.subtle.digest('SHA-256', await f.arrayBuffer()));
              return {name: f.name, size: f.size, path: window.oskel ? window.oskel.library.pathForFile(f) : null,
                      sha256: Array.from(d).map(b => b.toString(16).padStart(2, '0')).join('')};
            }));
            window.__pageDrops.push({target: e.target.tagName, files: seen});
          }, true);
          return true;""")

    def record_keys_and_commands(self):
        """One list, in arrival order, of the window's key presses as the page ends with them (taken
        by the page, or left to the window) and the menu's commands."""
        # The page listens for its own shortcuts once its shell is up.
        self.app.control.wait_for("return !!document.querySelector('.app-shell[data-engine-status=ready]')", timeout=90)
        self.app.control.eval("""
          window.__seq = [];
          window.__OSKEL_IPC__.listen('menu:command', p => window.__seq.push('menu:' + p));
          // Added after the page's own listeners: it sees whether one of them took the key.
          window.addEventListener('keydown', e => {
            if (e.isTrusted && !['Control', 'Alt', 'Shift', 'Meta'].includes(e.key))
              window.__seq.push('key:' + e.key + (e.defaultPrevented ? ':page' : ':left'));
          });
          return true;""")

    def test_each_accelerator_acts_once_in_the_page_or_as_a_menu_command(self):
        self.record_keys_and_commands()
        self.focus_window()
        # The page takes its own shortcuts; the keys it leaves reach the menu's accelerators.
        cases = [
            ("ctrl+k", "k", None),
            ("ctrl+k", "k", None),
            ("ctrl+1", "1", None),
            ("ctrl+5", "5", None),
            ("ctrl+b", "b", None),
            ("ctrl+alt+b", "b", None),
            ("ctrl+0", "0", "zoom-reset"),
            ("ctrl+equal", "=", "zoom-in"),
            ("ctrl+minus", "-", "zoom-out"),
            ("ctrl+slash", "/", None),
            ("ctrl+comma", ",", None),
        ]
        expected = []
        for keys, key, command in cases:
            expected += [f"key:{key}:left", f"menu:{command}"] if command else [f"key:{key}:page"]
            self.xdotool("key", "--clearmodifiers", keys)
            self.app.control.wait_for(f"return window.__seq.length >= {len(expected)}", timeout=10)
        # Edit keys stay with the page: it sees them, the menu sends nothing.
        self.xdotool("key", "--clearmodifiers", "ctrl+c")
        self.app.control.wait_for("return window.__seq.some(s => s.startsWith('key:c:'))", timeout=10)
        time.sleep(0.5)  # a second delivery would have arrived by now
        seq = self.app.control.eval("return window.__seq")
        self.assertEqual(seq[:-1], expected)
        self.assertEqual(len(seq), len(expected) + 1, seq)
        self.assertTrue(seq[-1].startswith("key:c:"), seq)
        self.app.screenshot("menu-after-accelerators")

    def type_into_slow_page(self):
        """A page slow to take keys (40 ms each), which builds a queue in the window as a busy machine
        does; its focused field, and under the pointer a pad that records the clicks with the field's
        text at that moment. Then ten letters typed at once."""
        self.record_keys_and_commands()
        self.app.control.eval("""
          const field = document.createElement('input');
          field.id = 'typed';
          field.style = 'position: fixed; top: 100px; left: 400px; z-index: 99999; width: 300px';
          const pad = document.createElement('div');
          pad.style = 'position: fixed; top: 200px; left: 0; right: 0; bottom: 0; z-index: 99999';
          document.body.append(field, pad);
          for (const t of ['mousedown', 'mouseup', 'click'])
            pad.addEventListener(t, e => { if (e.isTrusted) window.__seq.push(t + ':' + field.value); });
          window.addEventListener('keydown', e => {
            const until = performance.now() + 40;
            while (performance.now() < until) {}
          }, true);
          return true;""")
        self.focus_window()  # the pointer rests over the pad
        self.app.control.eval("document.getElementById('typed').focus(); return true")
        self.xdotool("key", "--delay", "1", *"abcdefghij")

    def test_an_accelerator_waits_for_the_keys_typed_before_it(self):
        self.type_into_slow_page()
        self.xdotool("key", "ctrl+1")
        self.app.control.wait_for("return window.__seq.includes('menu:nav-plan')", timeout=15)
        seen = self.app.control.eval("return {seq: window.__seq, value: document.getElementById('typed').value}")
        # In a text field the page leaves Ctrl+1 to the menu, which acts only after every key before it.
        self.assertEqual(seen["seq"], [f"key:{c}:left" for c in "abcdefghij"] + ["key:1:left", "menu:nav-plan"])
        self.assertEqual(seen["value"], "abcdefghij")

    def test_a_click_waits_for_the_keys_typed_before_it(self):
        self.type_into_slow_page()
        self.xdotool("click", "1")
        self.app.control.wait_for("return window.__seq.some(s => s.startsWith('click:'))", timeout=15)
        seq = self.app.control.eval("return window.__seq")
        self.assertEqual(seq, [f"key:{c}:left" for c in "abcdefghij"] +
                         [f"{t}:abcdefghij" for t in ("mousedown", "mouseup", "click")])
        # Clicks after the queue is through are not held.
        self.app.control.eval("window.__seq = []; return true")
        self.xdotool("click", "1")
        self.app.control.wait_for("return window.__seq.length === 3", timeout=5)

    def test_items_chosen_in_the_menu_bar(self):
        # No handler for web addresses: opening a help page fails and is logged.
        self.start_app(env={"XDG_DATA_DIRS": str(self.files)})
        self.app.control.eval("""
          window.__menu = [];
          window.__OSKEL_IPC__.listen('menu:command', p => window.__menu.push(p));
          return true;""")
        self.focus_window()
        # File > New Manuscript… opens the page's own dialog, which leaves the menu bar to the keys.
        for keys in (["F10", "Right", "Down", "Return"],  # File > New Manuscript…
                     ["F10", "Left", "Up", "Return"]):  # Help > Oskel Documentation
            for key in keys:
                self.xdotool("key", key)
                time.sleep(0.2)
        self.app.control.wait_for("return window.__menu.length >= 1", timeout=10)
        log = self.app.log_dir / "Oskel.log"
        deadline = time.time() + 10
        while time.time() < deadline and "[menu] failed to open" not in log.read_text(errors="replace"):
            time.sleep(0.1)
        time.sleep(0.5)
        self.assertEqual(self.app.control.eval("return window.__menu"), ["new-manuscript"])
        records = [line for line in log.read_text(errors="replace").splitlines() if "[menu]" in line]
        self.assertEqual(len(records), 1, records)
        self.assertRegex(records[0], r"^\[[0-9-]+\]\[[0-9:]+\]\[ERROR\]\[oskel_desktop_lib::menu\] "
                                     r"\[menu\] failed to open https://oskel\.app/docs: .+")

    def test_dropped_files_reach_the_page_and_only_they_can_be_read(self):
        bib = self.files / "refs.bib"
        bib_bytes = b"@article{k,\n  title={\xc3\xa9t\xc3\xa9}\n}\r\n" + bytes(range(256))
        bib.write_bytes(bib_bytes)
        pdf = self.files / "paper.pdf"
        pdf.write_bytes(b"%PDF-1.4\n%fake\n")
        never = self.files / "never.bib"
        never.write_bytes(b"not dropped")
        self.watch_page()
        self.drag([bib, pdf])
        self.app.control.wait_for("return window.__pageDrops.length === 1", timeout=20)
        seen = self.app.control.eval("return {host: window.__hostDrops, page: window.__pageDrops,"
                                     " native: window.__native}")
        self.app.screenshot("drop-two-files")

        self.assertEqual(len(seen["host"]), 1)
        host = seen["host"][0]
        self.assertEqual(host["type"], "drop")
        self.assertEqual(host["paths"], [str(bib), str(pdf)])
        # Released at (400, 310) on the screen; the page starts below the menu bar.
        self.assertEqual(host["position"]["x"], 400)
        self.assertTrue(250 < host["position"]["y"] < 310, host["position"])
        self.assertEqual(seen["native"], [], "WebKit's own drag events reached the page")
        files = seen["page"][0]["files"]
        self.assertEqual([(f["name"], f["path"]) for f in files], [("refs.bib", str(bib)), ("paper.pdf", str(pdf))])
        self.assertEqual((files[0]["size"], files[0]["sha256"]), (len(bib_bytes), sha256(bib_bytes)))
        self.assertEqual(files[1]["size"], 0)  # only text imports carry their bytes

        self.assertEqual(self.invoke("host_read_dropped_file", {"path": str(bib)}),
                         {"ok": True, "size": len(bib_bytes), "sha256": sha256(bib_bytes)})
        self.assertEqual(self.invoke("host_read_dropped_file", {"path": str(never)}),
                         {"ok": False, "error": NOT_DROPPED})

    def test_special_files_give_their_replies(self):
        folder = self.files / "folder"
        folder.mkdir()
        (folder / "inside.bib").write_bytes(b"inside")
        limit = self.files / "limit.bin"
        limit_bytes = bytes(i % 251 for i in range(5_000_000))
        limit.write_bytes(limit_bytes)
        over = self.files / "over.bin"
        over.write_bytes(limit_bytes + b"!")
        fifo = self.files / "stream.bib"  # the bridge itself asks for .bib files: it must not hang
        os.mkfifo(fifo)
        target = self.files / "target.ris"
        target.write_bytes(b"TY  - JOUR\nER  - \n")
        link = self.files / "link.ris"
        link.symlink_to(target)
        gone = self.files / "gone.bib"
        gone.write_bytes(b"soon gone")
        never = self.files / "never.bib"
        never.write_bytes(b"never dropped")

        self.watch_page()
        self.drag([folder, limit, over, fifo, link, gone])
        self.app.control.wait_for("return window.__pageDrops.length === 1", timeout=20)
        gone.unlink()
        page = self.app.control.eval("return window.__pageDrops[0].files")
        self.assertEqual([(f["name"], f["size"]) for f in page],
                         [("folder", 0), ("limit.bin", 0), ("over.bin", 0), ("stream.bib", 0),
                          ("link.ris", len(target.read_bytes())), ("gone.bib", len(b"soon gone"))])

        target_bytes = target.read_bytes()
        cases = [
            (never, {"ok": False, "error": NOT_DROPPED}),
            (folder, {"ok": False, "error": NOT_READABLE}),
            (folder / "inside.bib", {"ok": False, "error": NOT_DROPPED}),
            (limit, {"ok": True, "size": 5_000_000, "sha256": sha256(limit_bytes)}),
            (over, {"ok": False, "error": NOT_READABLE}),
            (fifo, {"ok": False, "error": NOT_READABLE}),
            (link, {"ok": True, "size": len(target_bytes), "sha256": sha256(target_bytes)}),
            (target, {"ok": True, "size": len(target_bytes), "sha256": sha256(target_bytes)}),
            (gone, {"ok": False, "error": NOT_FOUND}),
        ]
        for path, expect in cases:
            with self.subTest(path=path.name):
                self.assertEqual(self.invoke("host_read_dropped_file", {"path": str(path)}), expect)


if __name__ == "__main__":
    unittest.main()
