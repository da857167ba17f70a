"""The application frame in the real window under Xvfb: "New Manuscript" chosen
in the native menu bar with the keyboard reaches the page once and opens its
dialog (one dialog, focused); through its accelerator a named manuscript is
created on disk and opens in its workspace tab."""

import subprocess
import time
import unittest

from app import App, WindowTestCase

LISTEN = """
window.__menu = [];
window.__OSKEL_IPC__.listen('menu:command', p => window.__menu.push(p));
return true;
"""

DIALOGS = """
return [...document.querySelectorAll('[role="dialog"]')].map(d => ({
  label: d.getAttribute('aria-label') || document.getElementById(d.getAttribute('aria-labelledby'))?.textContent || '',
  focused: d.contains(document.activeElement),
}));
"""


class FrameWindowTest(WindowTestCase):
    needs = ("xdotool",)

    def setUp(self):
        self.app = App(self.xvfb.display)
        self.addCleanup(self.app.cleanup)
        self.app.start()
        # The frame is mounted: its home screen is on show.
        self.app.control.wait_for("return !!document.querySelector('.home-card');", timeout=30)
        self.app.control.eval(LISTEN)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=dict(self.app.env), check=True, stdout=subprocess.PIPE,
                              text=True).stdout

    def focus_window(self):
        wid = self.xdotool("search", "--onlyvisible", "--pid", str(self.app.proc.pid)).split()[0]
        self.xdotool("mousemove", "640", "400")
        self.xdotool("windowfocus", "--sync", wid)

    def test_new_manuscript_from_the_menu_bar_opens_the_dialog(self):
        self.assertEqual(self.app.control.eval(DIALOGS), [])
        self.focus_window()
        # Menu bar: Oskel, File (first item "New Manuscript…").
        for key in ("F10", "Right", "Down", "Return"):
            self.xdotool("key", key)
            time.sleep(0.2)
        self.app.control.wait_for("return window.__menu.length >= 1", timeout=10)
        self.app.control.wait_for(
            "return [...document.querySelectorAll('[role=\"dialog\"]')].length > 0", timeout=10)
        time.sleep(0.5)
        self.assertEqual(self.app.control.eval("return window.__menu"), ["new-manuscript"])
        dialogs = self.app.control.eval(DIALOGS)
        self.assertEqual(dialogs, [{"label": "New manuscript", "focused": True}])
        self.app.screenshot("frame-window-new-manuscript")

        # Create without a name keeps the dialog open with its message.
        self.app.control.eval(
            "[...document.querySelectorAll('[role=\"dialog\"] button')].find(b => b.textContent.trim() === 'Create').click();"
            " return true;")
        self.app.control.wait_for(
            "return document.querySelector('[role=\"dialog\"]')?.textContent.includes("
            "'Enter a name to create the manuscript.');", timeout=10)

        # Escape in the window closes it.
        self.xdotool("key", "Escape")
        self.app.control.wait_for("return document.querySelectorAll('[role=\"dialog\"]').length === 0", timeout=10)

    def test_a_manuscript_created_from_the_menu_opens_in_its_workspace_tab(self):
        self.app.control.wait_for(
            "const s = await window.oskel.getEngineStatus(); return s && s.status === 'ready';", timeout=60)
        self.focus_window()
        self.xdotool("key", "ctrl+n")
        self.app.control.wait_for("return window.__menu.length >= 1", timeout=10)
        self.app.control.wait_for(
            "return document.activeElement?.closest('[role=\"dialog\"]')?.getAttribute('aria-label') === 'New manuscript'",
            timeout=10)
        self.xdotool("type", "--delay", "30", "Field notes")
        self.xdotool("key", "Return")
        tab = self.app.control.wait_for(
            "return document.querySelector('.tab-body:not([hidden])')?.getAttribute('data-tab-id');", timeout=30)
        folder = self.app.home / "Documents" / "Oskel" / "Field notes"
        self.assertTrue(folder.is_dir(), sorted(p.name for p in folder.parent.glob("*")))
        self.assertEqual(tab, "workspace:" + str(folder))
        self.assertEqual(self.app.control.eval("return window.__menu"), ["new-manuscript"])
        self.assertEqual(self.app.control.eval(DIALOGS), [])
        self.app.screenshot("frame-window-created-manuscript")


if __name__ == "__main__":
    unittest.main()
