"""The PDF reader inside the real window: a PDF set by pdflatex is stored for a library
paper, opened in a reader tab through the page's open-reader event, drawn, and screenshot."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from app import App, WindowTestCase, unique_colours

SOURCE = r"""\documentclass{article}
\begin{document}
\section*{A stored paper}
The reader draws this page in the real window. """ + "Words fill the page with ordinary text. " * 60 + r"""
\newpage
\section*{Second page}
More text on the second page.
\end{document}
"""


class ReaderWindowTest(WindowTestCase):
    def test_stored_pdf_opens_in_a_reader_tab(self):
        self.assertTrue(shutil.which("pdflatex"), "pdflatex is required")
        work = Path(tempfile.mkdtemp(prefix="oskel-reader-"))
        self.addCleanup(shutil.rmtree, work, True)
        # The import dialog's stand-in: the page may store only what the user picked.
        app = App(self.xvfb.display, env={"OSKEL_E2E_PICK_PDFS": str(work / "paper.pdf")})
        self.addCleanup(app.cleanup)
        app.start()
        c = app.control
        c.wait_for("const s = await window.oskel.getEngineStatus(); return s && s.status === 'ready';", timeout=60)

        (work / "paper.tex").write_text(SOURCE)
        subprocess.run(["pdflatex", "-interaction=nonstopmode", "-halt-on-error", "paper.tex"], cwd=work,
                       check=True, stdout=subprocess.DEVNULL, timeout=120)

        # A library paper in the engine, its PDF in the store, then the reader opened as any view opens it.
        opened = c.eval("""
            const { baseUrl, token } = await window.oskel.getEngineInfo();
            const reply = await fetch(baseUrl + '/v1/references', { method: 'POST',
                headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
                body: JSON.stringify({ title: 'A stored paper' }) });
            const paperId = (await reply.json()).paper.paper_id;
            await window.oskel.library.pickPdfs();
            const stored = await window.oskel.library.storePdf(paperId, %s);
            // What page 1 shows first: its picture or its text layer.
            window.__firstShown = [];
            const watch = new MutationObserver(() => {
              const box = document.querySelector('.reader [data-page-number="1"]');
              const seen = window.__firstShown;
              if (!seen.includes('picture') && (box?.querySelector('canvas')?.width ?? 0) > 0) seen.push('picture');
              if (!seen.includes('text') && box?.querySelector('.pdfreader-textlayer span')) seen.push('text');
              if (seen.length === 2) watch.disconnect();
            });
            watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['width'] });
            window.dispatchEvent(new CustomEvent('kivo:open-reader',
                { detail: { filePath: stored.path, title: 'A stored paper', paperId, page: 1 } }));
            return { paperId, path: stored.path };
        """ % json.dumps(str(work / "paper.pdf")), timeout=90)
        self.assertTrue(opened["path"].startswith(str(app.data_dir / "library" / "pdfs")), opened)

        c.wait_for("return document.querySelectorAll('.reader [data-page-number]').length === 2;", timeout=60)
        self.assertEqual(c.eval("return document.querySelector('.tab-body:not([hidden])')?.dataset.tabId;"),
                         "reference:" + opened["path"])
        ink = c.canvas_ink('.reader [data-page-number="1"] canvas', timeout=60)
        self.assertGreater(ink, 0.005, "the page has text on it")
        self.assertLess(ink, 0.3, "the page is mostly paper")
        c.wait_for("return !!document.querySelector('.reader .pdfreader-textlayer .endOfContent');", timeout=30)
        # The page's picture is drawn before its text layer is built: the text must not hold it back.
        self.assertEqual(c.eval("return window.__firstShown;"), ["picture", "text"])
        self.assertEqual(c.eval("return document.querySelector('.reader-page-count')?.textContent;"), "Page 1 / 2")
        self.assertEqual(c.eval("return document.querySelectorAll('.reader [role=alert]').length;"), 0)
        self.assertEqual(c.eval("return document.querySelector('.tab-chip[aria-selected=true] .tab-chip-title')?.textContent;"),
                         "A stored paper")

        c.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;")
        shot = app.screenshot("reader-window")
        self.assertGreater(unique_colours(shot), 20, f"screenshot {shot} looks blank")
        # Without a GPU the pages were painted without GPU painting threads, each of which would
        # keep a software texture cache of its own in the web process for as long as the window
        # lives; with one, WebKit's own setting is left alone.
        web = [pid for pid, _ in app.descendants() if comm(pid) == "WebKitWebProces"]
        self.assertEqual(len(web), 1, app.descendants())
        threads = [comm(f"{web[0]}/task/{tid}") for tid in os.listdir(f"/proc/{web[0]}/task")]
        environ = Path(f"/proc/{web[0]}/environ").read_bytes().split(b"\0")
        if any(p.name.startswith("renderD") for p in Path("/dev/dri").glob("*")):
            self.assertNotIn(b"WEBKIT_SKIA_GPU_PAINTING_THREADS=0", environ)
        else:
            self.assertIn("SkiaCPUWorker", threads, "the web process paints with Skia")
            self.assertNotIn("SkiaGPUWorker", threads)


def comm(pid):
    """The kernel's name of a process or thread (`pid` or `pid/task/tid`); '' once it is gone."""
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


if __name__ == "__main__":
    unittest.main()
