"""Version history inside the real window: versions saved across a file added, one
deleted and one with a non-ASCII name, an older version restored from the History
popover with real clicks, and what the disk, the editor tabs and the file tree show
after it."""

import json
import time
import unittest
from pathlib import Path

from app import WindowTestCase
from test_workspace_window import WorkspaceWindowTest as W

MAIN = ("\\documentclass[preprint,12pt]{elsarticle}\n\\begin{document}\n\\begin{frontmatter}\n"
        "\\title{Sediment transport}\n\\end{frontmatter}\n\\input{sections/method}\n\\end{document}\n")
UMLAUT = "Übersicht-Anhang.tex"


class HistoryWindowTest(WindowTestCase):
    needs = ("xdotool",)
    setUp = W.setUp
    js = W.js
    new_latex_manuscript = W.new_latex_manuscript
    rewrite_main_and_compile = W.rewrite_main_and_compile
    rewrite_main = W.rewrite_main
    type_at_end_of = W.type_at_end_of
    wait_pdf_text = W.wait_pdf_text
    wait_idle = W.wait_idle
    xdotool = W.xdotool
    screen_offset = W.screen_offset
    real_click = W.real_click
    focused_line = W.focused_line
    double_click_in_pdf_at = W.double_click_in_pdf_at
    centre = W.centre
    click_on = W.click_on

    def save_version(self, root, label):
        reply = self.app.invoke("project_save_version", {"root": str(root), "label": label})
        self.assertTrue(reply["ok"], reply)
        return reply["value"]

    def open_in_tab(self, path):
        parent = path.rsplit("/", 1)[0] if "/" in path else None
        if parent and not self.js("return !!document.querySelector('[role=treeitem][data-path=%s]');" % json.dumps(path)):
            self.js("return __t.click(document.querySelector('[role=treeitem][data-path=%s]'));" % json.dumps(parent))
        self.c.wait_for("return !!document.querySelector('[role=treeitem][data-path=%s]');" % json.dumps(path))
        self.js("document.querySelector('[role=treeitem][data-path=%s]')"
                ".dispatchEvent(new MouseEvent('dblclick', { bubbles: true })); return true;" % json.dumps(path))
        self.c.wait_for("return !!document.querySelector('.ws-source-editor[data-path=%s] .cm-line');" % json.dumps(path))

    def type_into_notes(self):
        box = self.c.wait_for("""
            const line = document.querySelector('.ws-source-editor[data-path="sections/notes.tex"] .cm-line');
            const r = line?.getBoundingClientRect();
            return r && r.height > 0 ? { x: r.left + 2, y: r.top + r.height / 2 } : null;
        """)
        self.real_click(box["x"], box["y"])
        self.xdotool("type", "--delay", "5", "Notes never saved.")
        self.c.wait_for("return document.querySelector('.ws-source-editor[data-path=\"sections/notes.tex\"] .cm-content')?.textContent === 'Notes never saved.'")

    def tabs(self):
        return self.js("return [...document.querySelectorAll('.ws-tabs [role=tab] > span:first-of-type')].map((s) => s.textContent);")

    def tree(self):
        return self.js("return [...document.querySelectorAll('[role=treeitem][data-path]')].map((e) => e.dataset.path).sort();")

    def test_restoring_an_older_version_brings_back_its_files_tabs_and_tree(self):
        c = self.c

        def seed(root):
            (root / "sections").mkdir()
            (root / "sections" / "method.tex").write_text("Grain sizes were sieved.\n")
            (root / "sections" / "old.tex").write_text("An older paragraph kept for later.\n")
        root = self.new_latex_manuscript("Rivers", before_seeding=seed)
        self.rewrite_main_and_compile(root, MAIN, "sections/method", "Grain sizes")
        # The compile saved the first version.
        deadline = time.time() + 15
        while True:
            versions = self.app.invoke("project_list_versions", {"root": str(root)})["value"]
            if versions:
                break
            self.assertLess(time.time(), deadline, "no version after the compile")
            time.sleep(0.1)
        first = versions[0]

        # A file added, then one deleted, then one with a non-ASCII name, each saved as a version.
        self.js("return __t.click([...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Files'));")
        reply = self.app.invoke("project_create_file", {"root": str(root), "parent": "sections", "name": "notes.tex"})
        self.assertTrue(reply["ok"], reply)
        self.open_in_tab("sections/notes.tex")
        self.save_version(root, "Notes added")
        reply = self.app.invoke("project_trash", {"root": str(root), "relPath": "sections/old.tex"})
        self.assertTrue(reply["ok"], reply)
        self.save_version(root, "Old part dropped")
        reply = self.app.invoke("project_create_file", {"root": str(root), "parent": "", "name": UMLAUT})
        self.assertTrue(reply["ok"], reply)
        (root / UMLAUT).write_text("Zusätzliche Tabellen.\n")
        self.open_in_tab(UMLAUT)
        self.save_version(root, "Appendix")
        self.open_in_tab("sections/method.tex")
        self.type_at_end_of("sections/method.tex", " Unsaved words.")
        self.js("return __t.click([...document.querySelectorAll('.ws-tabs [role=tab]')].find((t) => t.textContent.includes('notes.tex')));")
        self.type_into_notes()
        before_tabs = self.tabs()
        self.app.screenshot("history-window-before-restore")

        # The newest version shows the non-ASCII file by its name, with its text.
        listed = [v["hash"] for v in self.app.invoke("project_list_versions", {"root": str(root)})["value"]]
        self.click_on("return document.querySelector('button.vh-history-button')")
        c.wait_for("return document.querySelectorAll('.vh-row').length === %d;" % len(listed))
        self.click_on("return document.querySelectorAll('.vh-row')[0]")
        c.wait_for("const card = document.querySelector('.vh-card');"
                   " return card?.dataset.path === %s && card.querySelector('.cm-content')?.textContent === 'Zusätzliche Tabellen.';"
                   % json.dumps(UMLAUT), timeout=30)
        self.assertEqual(self.js("return [...document.querySelectorAll('.vh-card-path')].map((e) => e.textContent);"), [UMLAUT])

        # History -> the first version -> Restore this version -> Restore, with real clicks.
        self.click_on("return document.querySelector('button.vh-history-button')")
        c.wait_for("return document.querySelectorAll('.vh-row').length === %d;" % len(listed))
        self.click_on("return document.querySelectorAll('.vh-row')[%d]" % listed.index(first["hash"]))
        c.wait_for("return document.querySelector('.vh-diff-view')?.dataset.version === %s;" % json.dumps(first["hash"]))
        self.click_on("return [...document.querySelectorAll('.vh-diff-header button')].find((b) => b.textContent.includes('Restore this version'))")
        self.click_on("return [...document.querySelectorAll('.vh-restore-dialog button')].find((b) => b.textContent.trim() === 'Restore')")
        c.wait_for("return !document.querySelector('.vh-restore-dialog');", timeout=30)
        c.wait_for("return [...document.querySelectorAll('.kit-toast, [role=status]')].some((t) => t.textContent.includes('Restored '));")

        # The disk holds the first version's files again.
        disk = sorted(str(p.relative_to(root)) for p in root.rglob("*.tex"))
        self.assertEqual(disk, ["main.tex", "sections/method.tex", "sections/old.tex"])
        self.assertEqual((root / "sections" / "method.tex").read_text(), "Grain sizes were sieved.\n")
        # The unsaved words were kept in the version saved before the restore.
        versions = self.app.invoke("project_list_versions", {"root": str(root)})["value"]
        before = next(v for v in versions if v["message"].startswith("Before restore to "))
        kept = self.app.invoke("project_version_file", {"root": str(root), "hash": before["hash"], "path": "sections/method.tex"})
        self.assertIn("Unsaved words.", kept["value"])
        kept = self.app.invoke("project_version_file", {"root": str(root), "hash": before["hash"], "path": "sections/notes.tex"})
        self.assertEqual(kept["value"], "Notes never saved.")
        kept = self.app.invoke("project_version_file", {"root": str(root), "hash": before["hash"], "path": UMLAUT})
        self.assertEqual(kept["value"], "Zusätzliche Tabellen.\n")

        # The tree follows the disk; closing the version shows the editors: tabs of files that
        # are gone are closed, the others show the restored text.
        c.wait_for("return document.querySelectorAll('[role=treeitem][data-path=\"sections/old.tex\"]').length === 1;")
        self.assertEqual(self.tree(), ["main.tex", "sections", "sections/method.tex", "sections/old.tex"])
        self.click_on("return document.querySelector('.vh-diff-header button[aria-label=\"Close version\"]')")
        c.wait_for("return !document.querySelector('.vh-diff-view');")
        self.app.screenshot("history-window-after-restore")
        self.assertEqual([t for t in self.tabs() if t], ["main.tex", "method.tex"], before_tabs)
        c.wait_for("return document.querySelector('.ws-source-editor[data-path=\"sections/method.tex\"] .cm-content')"
                   "?.textContent === 'Grain sizes were sieved.';")
        self.assertEqual(self.js("return document.querySelectorAll('.ws-tabs .ws-dirty-dot').length;"), 0)
        self.click_on("return [...document.querySelectorAll('.ws-tabs [role=tab]')].find((t) => t.textContent.includes('Manuscript'))")
        c.wait_for("return [...document.querySelectorAll('[data-segment]')].map((e) => e.dataset.path).join() === 'main.tex,sections/method.tex,main.tex';")
        self.assertEqual(self.js("return document.querySelector('[data-segment][data-path=\"sections/method.tex\"] .cm-content').textContent;"),
                         "Grain sizes were sieved.")

        # And the manuscript compiles again.
        self.wait_idle()
        self.js("return __t.click(__t.compileButton());")
        self.wait_pdf_text("Grain sizes")
        self.wait_idle()
        self.assertNotIn("Unsaved words", self.js("return document.querySelector('[data-testid=\"compiled-pdf\"]').textContent;"))

    def test_a_double_click_on_text_from_an_input_file_in_a_sub_folder_opens_that_file(self):
        c = self.c

        def seed(root):
            (root / "sections").mkdir()
            (root / "sections" / "method.tex").write_text("Grain sizes were sieved.\n\nFlow was gauged at dawn.\n")
        root = self.new_latex_manuscript("Gauges", before_seeding=seed)
        self.rewrite_main_and_compile(root, MAIN, "sections/method", "gauged at dawn")
        self.double_click_in_pdf_at(root, "sections/method.tex", 3)
        focused = self.focused_line()
        self.assertEqual(focused, ["sections/method.tex", "Flow was gauged at dawn."])


del W

if __name__ == "__main__":
    unittest.main()
