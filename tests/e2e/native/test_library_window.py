"""The library through the real window: a 200 MB PDF stored and read back
crosses the bridge byte-identical, checked in the page (time and peak memory
printed); a .bib and a PDF dragged onto the Library table with a real XDND drag
are imported; a row's context menu opened with a real right-click, the pointer
moved a pixel after it or left at rest, is not covered by the row's title
tooltip; a library paper is added to a manuscript opened with Ctrl+O and cited
while the whole manuscript is shown (the cite command goes to the clipboard, and
the user is told), and its citekey copied to the clipboard."""

import hashlib
import json
import os
import re
import subprocess
import sys
import time
from pathlib import Path

from app import ROOT, SYSTEM_PYTHON, App, WindowTestCase, add_from_refs, drop_on_empty_library, xdnd_drag


MiB = 1024 * 1024
BIBLATEX_EXAMPLES = Path("/usr/share/texlive/texmf-dist/bibtex/bib/biblatex/biblatex/biblatex-examples.bib")

# Reads the clipboard as another program on the display does.
READ_CLIPBOARD = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "", end="")
"""


def popups(env):
    """The mapped override-redirect windows on the screen (tooltips, popup menus) as (x, y, w, h)."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], env=env, check=True, stdout=subprocess.PIPE, text=True).stdout
    found = []
    for wid in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
        info = subprocess.run(["xwininfo", "-id", wid], env=env, stdout=subprocess.PIPE, text=True).stdout
        if "Map State: IsViewable" not in info or "Override Redirect State: yes" not in info:
            continue
        field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
        found.append((field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")))
    return found


def wait_for_popup(test, env, what):
    """Until a tooltip (or any popup) shows, within 5 s."""
    deadline = time.time() + 5
    while not popups(env):
        test.assertLess(time.time(), deadline, f"no tooltip for {what}")
        time.sleep(0.1)


def popups_covering(app, box_js, menu_bar):
    """The element `box_js` finds, in screen coordinates, and the popups that overlap it."""
    r = app.control.eval(f"const r = {box_js}.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]")
    x, y, w, h = r[0], r[1] + menu_bar, r[2], r[3]
    return [x, y, w, h], [p for p in popups(app.env) if p[0] < x + w and x < p[0] + p[2] and p[1] < y + h and y < p[1] + p[3]]


def peak_memory(app):
    """Peak resident size of the application and its web processes."""
    peaks = {}
    for name, pid in [("app", app.proc.pid)] + [(None, pid) for pid, _ in app.descendants()]:
        try:
            comm = Path(f"/proc/{pid}/comm").read_text().strip()
            status = Path(f"/proc/{pid}/status").read_text().splitlines()
        except OSError:
            continue
        name = name or {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}.get(comm)
        if name:
            peaks[name] = next((int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM:")), 0)
    return peaks


class LibraryWindowTest(WindowTestCase):
    needs = ("xdotool", "xwininfo")

    def import_examples(self, app, env):
        """biblatex's examples dragged onto the empty Library; returns the menu bar's height."""
        self.assertTrue(BIBLATEX_EXAMPLES.is_file(), f"{BIBLATEX_EXAMPLES} is missing: scripts/install-deps.sh installs it")
        menu_bar = drop_on_empty_library(self, app, env, [BIBLATEX_EXAMPLES])
        app.control.wait_for("return document.querySelectorAll('.lib-rows .lib-cell-title').length > 10", timeout=60)
        return menu_bar

    def test_stored_pdf_reads_back_byte_identical(self):
        app = App(self.xvfb.display)
        self.addCleanup(app.cleanup)
        source = app.tmp / "large paper.pdf"
        # The import dialog's stand-in: the page may store only what the user picked.
        app.env["OSKEL_E2E_PICK_PDFS"] = str(source)
        app.start()
        digest = hashlib.sha256()
        with open(source, "wb") as f:
            for block in [b"%PDF-1.7\n"] + [None] * 25 + [b"\n%%EOF\n"]:
                block = block or os.urandom(8 * MiB)
                f.write(block)
                digest.update(block)
        expected = digest.hexdigest()

        result = app.control.eval("""
            await window.__OSKEL_IPC__.invoke('library_pick_pdfs', {});
            const stored = await window.__OSKEL_IPC__.invoke('library_store_pdf',
                {paperId: 'paper-1', sourcePath: %s});
            const started = performance.now();
            const bytes = await window.__OSKEL_IPC__.invoke('library_read_pdf', {path: stored.path});
            const ms = performance.now() - started;
            const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
            return {path: stored.path, size: bytes.byteLength, ms,
                    sha: Array.from(digest, b => b.toString(16).padStart(2, '0')).join('')};
        """ % json.dumps(str(source)), timeout=180)
        self.assertEqual(result["size"], source.stat().st_size)
        self.assertEqual(result["sha"], expected)
        size = result["size"] / MiB
        peaks = ", ".join(f"{name} {peak / MiB:.0f} MiB" for name, peak in peak_memory(app).items())
        print(f"\n{size:.0f} MiB read back in {result['ms'] / 1000:.2f} s "
              f"({size / (result['ms'] / 1000):.1f} MiB/s); peak memory: {peaks}", file=sys.stderr)
        store = app.data_dir / "library" / "pdfs"
        self.assertTrue(result["path"].startswith(str(store)), result["path"])
        self.assertNotIn("/", result["path"][len(str(store)) + 1:].split("/", 1)[0])

        outside = app.control.eval("""
            try { await window.__OSKEL_IPC__.invoke('library_read_pdf', {path: %s}); return 'read'; }
            catch (e) { return e; }
        """ % json.dumps(str(source)))
        self.assertEqual(outside, "path is outside the managed library store")


    def test_files_dragged_onto_the_table_are_imported(self):
        app = App(self.xvfb.display)
        self.addCleanup(app.cleanup)
        app.start()
        env = dict(os.environ, DISPLAY=self.xvfb.display)
        bib = app.tmp / "dragged.bib"
        bib.write_text("@article{drag1, title = {Dragged onto the table}, author = {Lovelace, Ada}, year = 1843}\n")
        pdf = app.tmp / "dragged paper.pdf"
        subprocess.run(["python3", "-c", "import sys; sys.path.insert(0, sys.argv[1]); from pdfs import make_pdf; "
                        "make_pdf(sys.argv[2], [['A paper dragged from the file manager', 'Published 2020']])",
                        str(ROOT / "engine" / "tests"), str(pdf)], check=True)
        app.control.wait_for("return document.querySelector('[data-engine-status]')?.dataset.engineStatus === 'ready'", timeout=60)
        app.control.eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: '2', ctrlKey: true})); return true")
        app.control.wait_for("return !!document.querySelector('.lib-table')", timeout=20)
        # The table's middle in screen pixels: the page starts below the menu bar.
        box = app.control.eval("const r = document.querySelector('.lib-table').getBoundingClientRect();"
                               "return {x: r.left + r.width / 2, y: r.top + r.height / 2, inner: window.innerHeight}")
        menu_bar = 800 - box["inner"]
        xdnd_drag(self, env, app.tmp, [bib, pdf], (int(box["x"]), int(box["y"] + menu_bar)))
        app.control.wait_for("return [...document.querySelectorAll('.lib-rows .lib-cell-title')].length === 2", timeout=30)
        titles = app.control.eval("return [...document.querySelectorAll('.lib-rows .lib-cell-title .lib-ellipsis')].map(e => e.textContent)")
        self.assertEqual(sorted(titles), ["A paper dragged from the file manager", "Dragged onto the table"])
        app.control.wait_for("return [...document.querySelectorAll('.lib-toast-task')].every(t => t.dataset.status !== 'importing' && t.dataset.status !== 'queued')", timeout=30)
        names = app.control.eval("return [...document.querySelectorAll('.lib-toast-name')].map(e => e.textContent)")
        self.assertEqual(names, ["dragged.bib", "dragged paper.pdf"])
        time.sleep(0.3)
        app.screenshot("library-xdnd-drop")
        stored = app.data_dir / "library" / "pdfs"
        self.assertEqual([f.name for folder in stored.iterdir() for f in folder.iterdir()], ["dragged paper.pdf"])

    def test_a_rows_context_menu_is_not_covered_by_its_title_tooltip(self):
        app = App(self.xvfb.display)
        self.addCleanup(app.cleanup)
        app.start()
        env = dict(os.environ, DISPLAY=self.xvfb.display)
        c = app.control
        menu_bar = self.import_examples(app, env)

        def xdotool(*args):
            subprocess.run(["xdotool", *map(str, args)], env=env, check=True)

        title = c.eval("const t = document.querySelectorAll('.lib-rows .lib-cell-title .lib-ellipsis')[2];"
                       "const r = t.getBoundingClientRect(); return {x: r.left + 30, y: r.top + r.height / 2, text: t.title}")
        x, y = int(title["x"]), int(title["y"] + menu_bar)
        menu_js = "document.querySelector('[role=menu][aria-label=\"Reference actions\"]')"
        # A hand on the mouse may move it a pixel after the click, or leave it where it was; the click
        # may come once the tooltip shows or before its delay is over.
        for shown, after_click in ((True, "moves a pixel"), (True, "rests"), (False, "rests")):
            with self.subTest(tooltip_shown_before=shown, after_click=after_click):
                # The pointer comes in from outside the row each round: the title's tooltip is back.
                for step in range(5, -1, -1):
                    xdotool("mousemove", x - 4 * step, y + 6 * step)
                    time.sleep(0.03)
                # The title tooltip shows while the pointer rests: what is looked for below can be seen.
                if shown:
                    wait_for_popup(self, env, repr(title['text']))

                xdotool("click", "3")
                c.wait_for(f"return !!{menu_js}", timeout=10)
                if after_click == "moves a pixel":
                    xdotool("mousemove", x - 1, y - 1)
                time.sleep(1.5)
                app.screenshot(f"library-row-context-menu-{'shown' if shown else 'early'}-{after_click.replace(' ', '-')}")
                menu, covering = popups_covering(app, menu_js, menu_bar)
                self.assertEqual(covering, [], f"the menu at {menu} is covered")
                xdotool("key", "Escape")
                c.wait_for(f"return !{menu_js}", timeout=10)
                xdotool("mousemove", x, y + 200)

    def test_a_paper_is_added_to_a_manuscript_and_cited_through_the_clipboard(self):
        app = App(self.xvfb.display)
        self.addCleanup(app.cleanup)
        root = app.home / "Thesis"
        # No subfolder: the chooser then completes nothing after the typed folder.
        root.mkdir(parents=True)
        (root / "main.tex").write_text("\\documentclass{article}\n\\begin{document}\nFirst paragraph.\n"
                                       "\\input{intro}\n\\bibliographystyle{plain}\n\\bibliography{references}\n\\end{document}\n")
        (root / "intro.tex").write_text("The introduction cites nothing yet.\n")
        (root / "references.bib").write_text("@book{hand1, title = {Kept by hand}, author = {Hand, Ann}, year = 2001}\n")
        app.start()
        env = dict(os.environ, DISPLAY=self.xvfb.display)
        c = app.control

        def xdotool(*args):
            subprocess.run(["xdotool", *map(str, args)], env=env, check=True)

        menu_bar = self.import_examples(app, env)

        def click(find):
            """A real click in the middle of the element `find` returns."""
            try:
                at = c.wait_for("const e = (() => { %s })(); const r = e?.getBoundingClientRect();"
                                " return r && r.width ? {x: r.left + r.width / 2, y: r.top + r.height / 2} : null" % find)
            except AssertionError:
                raise AssertionError(f"nothing to click (see {app.screenshot('library-cite-no-target')}): {find}")
            xdotool("mousemove", int(at["x"]), int(at["y"] + menu_bar))
            xdotool("click", "1")

        # The citekey copied from the paper's details is what another program pastes.
        click("return document.querySelector('[aria-label=\"Search your library\"]')")
        xdotool("type", "--delay", "20", "Typesetting")
        c.wait_for("return document.querySelectorAll('.lib-rows .lib-cell-title').length === 1", timeout=20)
        click("return [...document.querySelectorAll('.lib-rows .lib-cell-title .lib-ellipsis')]"
              ".find((e) => e.textContent === 'Computers & Typesetting')")
        click("return document.querySelector('.lib-detail .lib-citekey')")
        key = c.wait_for("const b = document.querySelector('.lib-detail .lib-citekey');"
                         " return b.getAttribute('aria-label') === 'Copied' ? b.textContent.trim() : null")
        self.assertEqual(key, "knuth:ct")
        copied = subprocess.run([SYSTEM_PYTHON, "-c", READ_CLIPBOARD], env=env, stdout=subprocess.PIPE, text=True,
                                timeout=20, check=True).stdout
        self.assertEqual(copied, key)

        # Ctrl+O and the folder typed into the real chooser.
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)], env=env,
                                stdout=subprocess.PIPE, text=True, check=True).stdout.split()[0]
        xdotool("mousemove", 640, 400)
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "--clearmodifiers", "ctrl+o")
        chooser = None
        deadline = time.time() + 15
        while chooser is None:
            others = [w for w in c.request({"op": "toplevels"})["windows"] if str(w["xid"]) != str(int(window))]
            chooser = others[0] if others else None
            self.assertLess(time.time(), deadline, "no folder chooser")
            time.sleep(0.2)
        # Keys go to the chooser once it holds the focus (no window manager gives it).
        deadline = time.time() + 10
        while True:
            time.sleep(0.3)
            xdotool("windowfocus", "--sync", chooser["xid"])
            focus = subprocess.run(["xdotool", "getwindowfocus"], env=env, stdout=subprocess.PIPE, text=True).stdout.strip()
            if focus == str(chooser["xid"]):
                break
            self.assertLess(time.time(), deadline, "the chooser does not take the focus")
        # The folder typed into the location: the first Return goes into it, the second chooses it.
        # The first "/" opens the location entry: a key typed before it shows would be lost.
        xdotool("type", "/")
        time.sleep(0.7)
        xdotool("type", "--delay", "20", str(root)[1:] + "/")
        time.sleep(1)
        for _ in range(2):
            xdotool("key", "Return")
            time.sleep(1.5)
            if len(c.request({"op": "toplevels"})["windows"]) == 1:
                break
        self.assertEqual(len(c.request({"op": "toplevels"})["windows"]), 1, "the chooser stayed")
        # No window manager gives the focus back: the keys below go to the main window.
        xdotool("windowfocus", "--sync", window)
        intro = "[...document.querySelectorAll('[data-segment][data-path=\"intro.tex\"] .cm-line')]" \
                ".find((e) => e.textContent.startsWith('The introduction'))"
        try:
            c.wait_for("return !!%s" % intro, timeout=60)
        except AssertionError:
            raise AssertionError(f"the manuscript did not open (see {app.screenshot('library-cite-no-manuscript')}): "
                                 + "\n".join(l for l in app.output().splitlines() if "standin" not in l)[-1500:])

        # The caret after "cites" in the \\input segment, by a real click and keys.
        click("return %s" % intro)
        xdotool("key", "Home")
        for _ in range(len("The introduction cites")):
            xdotool("key", "Right")
        click("return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Refs')")
        # The panel settles (bibliography and library read) before the field is clicked.
        c.wait_for("return /No references in this manuscript yet/.test(document.querySelector('.ws-refs')?.innerText)"
                   " && /86 in your library/.test(document.querySelector('.ws-refs')?.innerText)", timeout=20)
        add_from_refs(c, click, xdotool, "Typesetting", "Computers & Typesetting")
        bib = (root / "references.bib").read_text()
        self.assertTrue(bib.startswith("@book{hand1,"), bib)
        self.assertRegex(bib, r"\n@\w+\{knuth:ct,\n  title = \{Computers \\& Typesetting\}")

        # The whole manuscript is shown, so the cite command goes to the clipboard, as the toast says.
        click("return document.querySelector('[aria-label=\"Cite Computers & Typesetting\"]')")
        toast = c.wait_for("return [...document.querySelectorAll('[role=status], [role=alert]')]"
                           ".map((e) => e.textContent).find((t) => t.includes('on the clipboard')) ?? null", timeout=10)
        self.assertIn("\\cite{knuth:ct}", toast)
        copied = subprocess.run([SYSTEM_PYTHON, "-c", READ_CLIPBOARD], env=env, stdout=subprocess.PIPE, text=True,
                                timeout=20, check=True).stdout
        self.assertEqual(copied, "\\cite{knuth:ct}")
        self.assertEqual(c.eval("return %s.textContent" % intro), "The introduction cites nothing yet.")
        app.screenshot("library-cited-through-the-clipboard")


if __name__ == "__main__":
    import unittest
    unittest.main()
