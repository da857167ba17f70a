"""A Markdown manuscript and its references in the real window: a BibTeX file from TeX Live
dragged onto the Library, one of its papers added from the Refs view, references.bib written
beside main.md, and the citation put at the caret set by a real click."""

import os
import subprocess
import time
from pathlib import Path

from app import App, WindowTestCase, add_from_refs, drop_on_empty_library
from test_workspace_window import HELPERS, WorkspaceWindowTest

BIB = Path("/usr/share/texlive/texmf-dist/bibtex/bib/ieeetran/IEEEexample.bib")
KEY = "IEEEexample:bibtexdesign"


class MarkdownRefsWindowTest(WindowTestCase):
    needs = ("xdotool",)
    new_manuscript = WorkspaceWindowTest.new_latex_manuscript

    def test_a_paper_added_from_the_refs_view_is_written_to_references_bib_and_cited_at_the_caret(self):
        self.assertTrue(BIB.is_file(), f"{BIB} is missing: scripts/install-deps.sh installs texlive-publishers")
        app = App(self.xvfb.display)
        self.addCleanup(app.cleanup)
        app.start()
        env = dict(os.environ, DISPLAY=self.xvfb.display)
        c = app.control
        c.wait_for("const s = await window.oskel.getEngineStatus(); return s && s.status === 'ready';", timeout=60)
        c.eval(HELPERS)

        # A new Markdown manuscript, with a non-ASCII name.
        self.c, self.js = c, c.eval
        root = self.new_manuscript("Übersicht Notes", fmt="Markdown")
        c.wait_for("return [...document.querySelectorAll('.cm-line')].some((e) => e.textContent === '## Introduction');", timeout=30)

        # The .bib dragged onto the Library, then back to the workspace.
        menu_bar = drop_on_empty_library(self, app, env, [BIB])
        c.wait_for("return document.querySelectorAll('.lib-rows .lib-cell-title').length > 10", timeout=90)
        c.eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: '5', ctrlKey: true})); return true")

        def xdotool(*args):
            subprocess.run(["xdotool", *map(str, args)], env=env, check=True)

        def click(find):
            at = c.wait_for("const e = (() => { %s })(); const r = e?.getBoundingClientRect();"
                            " return r && r.width ? {x: r.left + r.width / 2, y: r.top + r.height / 2} : null" % find,
                            timeout=30)
            xdotool("mousemove", int(at["x"]), int(at["y"] + menu_bar))
            xdotool("click", "1")

        click("return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Refs')")
        c.wait_for("return /No references in this manuscript yet/.test(document.querySelector('.ws-refs')?.innerText)"
                   " && / in your library/.test(document.querySelector('.ws-refs')?.innerText)", timeout=20)
        add_from_refs(c, click, xdotool, "Styles", "Designing BibTeX Styles", rows=1)
        bib = (root / "references.bib").read_text()
        self.assertRegex(bib, r"@\w+\{%s,\n  title = \{Designing BibTeX Styles\}" % KEY)

        # The caret at the end of the heading by a real click, then Cite.
        at = c.wait_for("const l = [...document.querySelectorAll('.cm-line')].find((e) => e.textContent === '## Introduction');"
                        " const r = l?.getBoundingClientRect(); return r && r.height ? {x: r.left + 2, y: r.top + r.height / 2} : null")
        xdotool("mousemove", int(at["x"]), int(at["y"] + menu_bar))
        xdotool("click", "1")
        xdotool("key", "End")
        click("return document.querySelector('[aria-label=\"Cite Designing BibTeX Styles\"]')")
        c.wait_for("return [...document.querySelectorAll('.cm-line')].some((e) => e.textContent === '## Introduction\\\\cite{%s}');"
                   % KEY, timeout=10)
        xdotool("key", "ctrl+s")
        deadline = time.time() + 10
        while KEY not in (root / "main.md").read_text():
            self.assertLess(time.time(), deadline, "the cite was not saved")
            time.sleep(0.1)
        self.assertEqual(sorted(p.name for p in root.iterdir() if not p.name.startswith(".")), ["main.md", "references.bib"])
        app.screenshot("markdown-refs-cited")


del WorkspaceWindowTest
