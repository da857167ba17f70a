"""The citation network in the real window: a corpus of papers typeset with pdflatex and BibTeX,
dragged onto the Library with a real XDND drag, shown as Common citations and then as the network.
The screenshot of the screen has each node in its colour, and a real pointer resting on a paper
fades every node outside its neighbourhood."""

import json
import os
import subprocess
import sys
import time

from app import ROOT, App, WindowTestCase, drop_on_empty_library

sys.path.insert(0, str(ROOT / "tests" / "support"))
import citation_corpus  # noqa: E402

CORPUS_DIR = ROOT / "out" / "citation-corpus"


def pixels(png):
    """A function giving the per-channel median of the 5 x 5 screen pixels around (x, y)."""
    width, height = map(int, subprocess.run(["identify", "-format", "%w %h", str(png)], check=True,
                                            stdout=subprocess.PIPE, text=True).stdout.split())
    raw = subprocess.run(["convert", str(png), "-depth", "8", "rgb:-"], check=True, stdout=subprocess.PIPE).stdout

    def at(x, y):
        x, y = round(x), round(y)
        patch = [raw[((y + dy) * width + x + dx) * 3:((y + dy) * width + x + dx) * 3 + 3]
                 for dy in range(-2, 3) for dx in range(-2, 3)]
        return [sorted(p[c] for p in patch)[12] for c in range(3)]
    return at


def hex_rgb(text):
    text = text.strip().lstrip("#")
    if len(text) == 3:
        text = "".join(c * 2 for c in text)
    return [int(text[i:i + 2], 16) for i in (0, 2, 4)]


class CitationNetworkWindowTest(WindowTestCase):
    def assertNear(self, got, want, what, tolerance=16):
        self.assertTrue(all(abs(g - w) <= tolerance for g, w in zip(got, want)), f"{what}: pixel {got} is not near {want}")

    def test_network_draws_and_dims_around_the_pointer(self):
        manifest = citation_corpus.build(str(CORPUS_DIR))
        app = App(self.xvfb.display)
        self.addCleanup(app.cleanup)
        app.start()
        env = dict(os.environ, DISPLAY=self.xvfb.display)
        c = app.control
        c.eval("window.__OSKEL_TEST_PROBES__ = {network: {}}; return true")
        menu_bar = drop_on_empty_library(self, app, env, [p["pdf"] for p in manifest["papers"]])
        c.wait_for("return document.querySelectorAll('.lib-rows .lib-cell-title').length === 4", timeout=60)

        c.eval("[...document.querySelectorAll('.lib-side-item')].find(b => b.textContent.includes('Common citations')).click();"
               "return true")
        c.wait_for("return document.querySelectorAll('.cc-row').length === %d" % len(citation_corpus.expected_common()),
                   timeout=30)
        c.eval("[...document.querySelectorAll('.kit-segment')].find(b => b.textContent === 'Network').click(); return true")
        c.wait_for("return window.__OSKEL_TEST_PROBES__.network.settled?.() === true", timeout=60)
        # The import's toast leaves a few seconds after the last PDF; the network may settle sooner,
        # and the toast would cover the nodes below it.
        c.wait_for("return document.querySelector('[role=status][aria-label=\"Import progress\"]') === null", timeout=30)
        # The window leaves WebGL in workers off, as WebKitGTK ships it: the page draws the network.
        self.assertFalse(c.eval("return window.__OSKEL_TEST_PROBES__.network.drawingInWorker()"),
                         "the network draws on the page")
        self.assertEqual(c.eval("return document.querySelector('.cn-canvas canvas').getContext('webgl2') ? 'a context' : 'none'"),
                         "a context")
        nodes = c.eval("return window.__OSKEL_TEST_PROBES__.network.screenPositions()")
        css = c.eval("const s = getComputedStyle(document.documentElement); return Object.fromEntries(["
                     "'--accent', '--color-cat-teal', '--color-cat-pink', '--color-status-published', "
                     "'--text-tertiary', '--surface-page'].map(n => [n, s.getPropertyValue(n)]))")
        accent = hex_rgb(css["--accent"])
        saved = [round(v + (255 - v) * 0.45) for v in accent]
        by_title = {
            "Graph Methods for Citation Analysis": hex_rgb(css["--color-cat-teal"]),
            "Learning to Rank Scientific Papers": hex_rgb(css["--color-cat-pink"]),
            "A Preprint About Shared Foundations": hex_rgb(css["--color-status-published"]),
            "Networks of Scholarly Influence": hex_rgb(css["--text-tertiary"]),
            "Shared Citation Study Four": saved,  # cited, and a paper of the library
        }
        colour = {n["id"]: accent if n["kind"] == "paper" else by_title[n["label"]] for n in nodes}
        self.assertEqual(sorted(n["label"] for n in nodes if n["kind"] == "paper"),
                         sorted(p["title"] for p in manifest["papers"]))
        time.sleep(0.3)
        shot = pixels(app.screenshot("citation-network-window"))
        for n in nodes:
            self.assertNear(shot(n["x"], n["y"] + menu_bar), colour[n["id"]], n["label"])

        # A real pointer resting on "Shared Citation Study Three".
        p3 = next(n for n in nodes if n["label"] == "Shared Citation Study Three")
        subprocess.run(["xdotool", "mousemove", str(round(p3["x"])), str(round(p3["y"] + menu_bar))], env=env, check=True)
        c.wait_for("return window.__OSKEL_TEST_PROBES__.network.state().hover === %s" % json.dumps(p3["id"]), timeout=10)
        time.sleep(0.3)
        hovered = pixels(app.screenshot("citation-network-window-hover"))
        near = {p3["id"]} | {n["id"] for n in nodes if n["label"] in (
            "Graph Methods for Citation Analysis", "A Preprint About Shared Foundations", "Networks of Scholarly Influence")}
        background = hex_rgb(css["--surface-page"])
        for n in nodes:
            want = colour[n["id"]] if n["id"] in near else [round(v * 0.2 + b * 0.8) for v, b in zip(colour[n["id"]], background)]
            self.assertNear(hovered(n["x"], n["y"] + menu_bar), want, ("neighbour " if n["id"] in near else "dimmed ") + n["label"])


if __name__ == "__main__":
    import unittest
    unittest.main()
