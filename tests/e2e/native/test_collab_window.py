"""A live session between the real window and a Chromium page through the room server: the
window joins the page's room (its WebSocket to the server passes the page's content-security
policy from the application's own origin), writes the shared file into its folder, and an edit
typed in the window reaches the Chromium editor."""

import json
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from app import App, ROOT, WindowTestCase
import test_workspace_window  # its page helpers (a module import, so its tests are not collected twice)


class Child:
    """A node child speaking JSON lines on its standard output."""

    def __init__(self, args):
        self.proc = subprocess.Popen(["node", *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd=str(ROOT))

    def line(self):
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError(f"{self.proc.args} ended early ({self.proc.poll()})")
        return line.strip()

    def stop(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            self.proc.wait(10)
        self.proc.stdout.close()


class CollabWindowTest(WindowTestCase):
    needs = ("xdotool",)

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="oskel-collab-window-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.log = self.tmp / "upgrades.log"
        self.server = Child([str(ROOT / "tools/room-server/room-server.mjs"), "--port", "0", "--log", str(self.log)])
        self.addCleanup(self.server.stop)
        self.port = int(re.match(r"listening on .*:(\d+)$", self.server.line()).group(1))
        self.app = App(self.xvfb.display)
        self.addCleanup(self.app.cleanup)
        self.app.start()
        self.c = self.app.control
        self.c.wait_for("const s = await window.oskel.getEngineStatus(); return s && s.status === 'ready';", timeout=60)
        self.c.eval(test_workspace_window.HELPERS)

    def js(self, body, timeout=60):
        return self.c.eval(body, timeout)

    def test_the_window_joins_a_room_of_a_chromium_page(self):
        address = f"http://127.0.0.1:{self.port}"
        peer = Child([str(ROOT / "tests/e2e/native/collab_peer.mjs"), str(self.tmp / "peer"), address])
        self.addCleanup(peer.stop)
        invite = json.loads(peer.line())
        self.assertIn("invite", invite, invite)

        # A new manuscript named like the page's folder, so the room accepts it.
        c = self.c
        # The engine can be ready before the home screen has drawn its cards.
        c.wait_for("return !!document.querySelector('button.home-card[aria-label=\"Add manuscript\"]');")
        self.js("return __t.click(document.querySelector('button.home-card[aria-label=\"Add manuscript\"]'));")
        c.wait_for("return !!__t.byText('[role=menuitem] .add-menu-title', 'New manuscript');")
        self.js("return __t.click(__t.byText('[role=menuitem] .add-menu-title', 'New manuscript').closest('button'));")
        c.wait_for("return !!document.getElementById('new-ms-name');")
        self.js("return __t.type(document.getElementById('new-ms-name'), 'paper');")
        creates = c.wait_for("const t = document.querySelector('.new-ms-creates')?.textContent || '';"
                             " return t.startsWith('Creates /') ? t : null;")
        root = Path(creates[len("Creates "):])
        self.assertEqual(root.name, "paper")
        self.js("return __t.click(__t.byText('button[type=submit]', 'Create'));")
        c.wait_for("return !!__t.byText('.ws-format strong', 'LaTeX');", timeout=30)
        self.js("return __t.click(__t.byText('.ws-format strong', 'LaTeX').closest('button'));")
        c.wait_for("return document.querySelector('[data-main-tex]')?.getAttribute('data-main-tex') === 'main.tex';", timeout=30)

        # The Live session panel: the server, then the invite.
        self.js("localStorage.setItem('kivo.collab.server', %s); return true;" % json.dumps(address))
        self.js("return __t.click(document.querySelector('button[aria-label=\"Live session\"]'));")
        c.wait_for("return !!document.querySelector('input[placeholder^=\"Paste an invite\"]');")
        self.js("return __t.type(document.querySelector('input[placeholder^=\"Paste an invite\"]'), %s);" % json.dumps(invite["invite"]))
        self.js("return __t.click(__t.byText('.cp-panel button', 'Join'));")
        c.wait_for("return document.querySelector('.cp-status')?.textContent === 'Connected';", timeout=30)
        c.wait_for("return document.querySelector('.cp-heading')?.textContent === 'In this session (2)';", timeout=30)

        # The shared file reaches the window's folder; opened there, it is bound to the shared text.
        notes = root / "notes.tex"
        for _ in range(150):
            if notes.is_file() and notes.read_text() == "Notes shared from Chromium.\n":
                break
            c.eval("await new Promise((r) => setTimeout(r, 100)); return true;")
        self.assertEqual(notes.read_text(), "Notes shared from Chromium.\n")
        self.assertTrue((root / "main.tex").is_file())

        # The new file shows in the tree; opened, its editor is bound, and what is typed there
        # reaches the Chromium page.
        self.js("return __t.click(__t.byText('.ws-sidebar-tabs button, [role=tablist] button, button', 'Files'));")
        c.wait_for("return !!document.querySelector('[role=treeitem][data-path=\"notes.tex\"]');", timeout=30)
        self.js("return __t.click(document.querySelector('[role=treeitem][data-path=\"notes.tex\"]'));")
        c.wait_for("return !!document.querySelector('.ws-editor-pane[data-collab=\"bound\"] .cm-content');", timeout=30)
        self.js("""
          const content = document.querySelector('.ws-editor-pane[data-collab="bound"] .cm-content');
          content.focus();
          const range = document.createRange();
          range.selectNodeContents(content);
          range.collapse(false);
          getSelection().removeAllRanges();
          getSelection().addRange(range);
          document.execCommand('insertText', false, 'From the window.');
          return true;""")
        seen = json.loads(peer.line())
        self.assertEqual(seen, {"seen": True, "errors": []})
        accepted = [json.loads(l) for l in self.log.read_text().splitlines()]
        self.assertEqual([u["accepted"] for u in accepted], [True, True], accepted)
        self.assertEqual({u["path"] for u in accepted}, {"/parties/collab/" + invite["invite"].split("#")[0]})
        self.app.screenshot("collab-window-joined")


if __name__ == "__main__":
    unittest.main()
