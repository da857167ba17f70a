"""The PDF reader inside the real window: a PDF set by pdflatex is stored for a library
paper, opened in a reader tab through the page's open-reader event, drawn, and screenshot; a
real key pressed while a long PDF's later pages are still being read; the zoom keys pressed one
after another over a long real PDF's pages."""

import hashlib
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

# Pages enough, uncompressed, that the later pages' objects lie beyond the pieces read for page 1.
LONG_PAGES = 300
LONG_SOURCE = r"""\pdfcompresslevel=0 \pdfobjcompresslevel=0
\documentclass{article}
\usepackage[paperwidth=420pt,paperheight=560pt,margin=48pt]{geometry}
\begin{document}
""" + "\\newpage\n".join(f"\\section*{{Page {n}}}\n" + f"Page {n} holds ordinary words in ordinary sentences. " * 24
                         for n in range(1, LONG_PAGES + 1)) + "\n\\end{document}\n"


# Six pages, each with its heading.
SIX_SOURCE = r"""\documentclass{article}
\begin{document}
""" + "\\newpage\n".join(f"\\section*{{Page {n}}}\n" + "Ordinary words fill this page. " * 40 for n in range(1, 7)) + r"""
\end{document}
"""


# A long real document: 566 pages of 510 × 595 points.
KOMA_GUIDE = Path("/usr/share/doc/texlive-doc/latex/koma-script/scrguide-en.pdf")


def open_holding_reads(c, path, title, paper_id):
    """Opens the stored PDF in a reader whose reads of the file are held from the moment page 1 is
    drawn: the other pages, asked for after it, stay unread until `window.__releaseHeld()`.
    `window.__readHold.held` counts the reads held."""
    c.eval("""
        const file = %s;
        const library = window.oskel.library;
        const read = library.readPdfRange.bind(library);
        const hold = (window.__readHold = { on: false, held: 0 });
        const released = new Promise((resolve) => (window.__releaseHeld = resolve));
        library.readPdfRange = async (p, offset, length) => {
          if (hold.on && p === file) {
            hold.held++;
            await released;
          }
          return read(p, offset, length);
        };
        const watch = new MutationObserver(() => {
          if ((document.querySelector('.reader [data-page-number="1"] canvas')?.width ?? 0) === 0) return;
          hold.on = true;
          watch.disconnect();
        });
        watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['width'] });
        window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath: file, title: %s, paperId: %s } }));
        return true;
    """ % (json.dumps(path), json.dumps(title), json.dumps(paper_id)))


def focus_window(app):
    """Gives the app's window the keyboard; returns an xdotool runner."""
    wid = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)], env=app.env,
                         check=True, stdout=subprocess.PIPE, text=True).stdout.split()[0]
    xdotool = lambda *args: subprocess.run(["xdotool", *args], env=app.env, check=True)  # noqa: E731
    xdotool("windowfocus", "--sync", wid)
    return xdotool


def assert_page_down_moves(test, c, xdotool, reader, when):
    """A real Page Down moves the reader's pages: they hold the keys without a click."""
    scroll_top = "return document.querySelector('%s .pdfv-scroll').scrollTop;" % reader
    was = c.eval(scroll_top)
    xdotool("key", "Next")
    try:
        c.wait_for("return document.querySelector('%s .pdfv-scroll').scrollTop > %f + 100;" % (reader, was), timeout=10)
    except AssertionError:
        test.fail(f"{when}, Page Down left the pages at {c.eval(scroll_top)}; focus on "
                  + str(c.eval("return document.activeElement?.outerHTML.slice(0, 120);")))


def store_paper(test, title, source=None, pdf=None):
    """The app started with a PDF to pick, either `source` set by pdflatex or the file `pdf`; a
    paper made in the engine and the PDF stored for it. Returns (app, paper id, stored path)."""
    work = Path(tempfile.mkdtemp(prefix="oskel-reader-"))
    test.addCleanup(shutil.rmtree, work, True)
    if pdf is None:
        test.assertTrue(shutil.which("pdflatex"), "pdflatex is required")
        pdf = work / "paper.pdf"
    else:
        test.assertTrue(Path(pdf).is_file(), f"{pdf} is missing: scripts/install-deps.sh installs it")
    # The import dialog's stand-in: the page may store only what the user picked.
    app = App(test.xvfb.display, env={"OSKEL_E2E_PICK_PDFS": str(pdf)})
    test.addCleanup(app.cleanup)
    app.start()
    c = app.control
    c.wait_for("const s = await window.oskel.getEngineStatus(); return s && s.status === 'ready';", timeout=60)
    if source is not None:
        (work / "paper.tex").write_text(source)
        subprocess.run(["pdflatex", "-interaction=nonstopmode", "-halt-on-error", "paper.tex"], cwd=work,
                       check=True, stdout=subprocess.DEVNULL, timeout=120)
    stored = c.eval("""
        const { baseUrl, token } = await window.oskel.getEngineInfo();
        const reply = await fetch(baseUrl + '/v1/references', { method: 'POST',
            headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
            body: JSON.stringify({ title: %s }) });
        const paperId = (await reply.json()).paper.paper_id;
        await window.oskel.library.pickPdfs();
        const stored = await window.oskel.library.storePdf(paperId, %s);
        return { paperId, path: stored.path };
    """ % (json.dumps(title), json.dumps(str(pdf))), timeout=90)
    test.assertTrue(stored["path"].startswith(str(app.data_dir / "library" / "pdfs")), stored)
    return app, stored["paperId"], stored["path"]


class ReaderWindowTest(WindowTestCase):
    def test_stored_pdf_opens_in_a_reader_tab(self):
        app, paper_id, path = store_paper(self, "A stored paper", source=SOURCE)
        c = app.control
        # The reader opened as any view opens it.
        c.eval("""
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
                { detail: { filePath: %s, title: 'A stored paper', paperId: %s, page: 1 } }));
            return true;
        """ % (json.dumps(path), json.dumps(paper_id)))

        c.wait_for("return document.querySelectorAll('.reader [data-page-number]').length === 2;", timeout=60)
        self.assertEqual(c.eval("return document.querySelector('.tab-body:not([hidden])')?.dataset.tabId;"),
                         "reference:" + path)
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

    def open_in_focused_window(self, title="A stored paper", **paper):
        """A stored paper (by default one set from SOURCE) drawn in the reader, in the window
        holding the keyboard: the app, its control channel and an xdotool runner."""
        self.assertTrue(shutil.which("xdotool"), "xdotool is required")
        app, paper_id, path = store_paper(self, title, **(paper or {"source": SOURCE}))
        c = app.control
        c.eval("""
            window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath: %s, title: %s, paperId: %s } }));
            return true;
        """ % (json.dumps(path), json.dumps(title), json.dumps(paper_id)))
        c.canvas_ink('.reader [data-page-number="1"] canvas', timeout=60)
        return app, c, focus_window(app)

    def test_the_word_found_shows_through_its_mark(self):
        app, c, xdotool = self.open_in_focused_window()
        # The page starts below the menu bar, which the page's coordinates leave out.
        top = 800 - c.eval("return window.innerHeight;")
        field = c.eval("const r = document.querySelector('.reader input[aria-label=\"Search in document\"]').getBoundingClientRect();"
                       "return [r.left + r.width / 2, r.top + r.height / 2];")
        xdotool("mousemove", str(int(field[0])), str(int(field[1]) + top), "click", "1")
        xdotool("type", "--delay", "40", "ordinary")
        c.wait_for("return document.querySelector('.reader-search-count')?.textContent?.startsWith('1/');", timeout=30)
        # The active match's mark, once the glide to it is over.
        box = c.wait_for("""
            const r = document.querySelector('.reader .reader-find-active')?.getBoundingClientRect();
            if (!r) return null;
            await new Promise((done) => setTimeout(done, 400));
            const again = document.querySelector('.reader .reader-find-active').getBoundingClientRect();
            return again.top === r.top ? [again.left, again.top, again.width, again.height] : null;
        """, timeout=30)
        c.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;")
        shot = app.screenshot("reader-find-mark")
        left, y, width, height = (int(v) for v in box)
        inside = f"{width - 2}x{height - 2}+{left + 1}+{y + top + 1}"
        lightest, darkest = (float(v) for v in subprocess.run(
            ["convert", str(shot), "-crop", inside, "-colorspace", "Gray", "-format", "%[fx:maxima] %[fx:minima]", "info:"],
            check=True, stdout=subprocess.PIPE, text=True).stdout.split())
        # The word's ink shows under the mark: a mark laid over the page opaque leaves only its own colour.
        self.assertGreater(lightest - darkest, 0.15, f"the found word is hidden under its mark in {shot} ({inside})")

    def test_zoom_keys_pressed_over_the_pages_zoom_them(self):
        # The View menu binds these keys in the window, so the page hears them only through it.
        app, c, xdotool = self.open_in_focused_window()
        top = 800 - c.eval("return window.innerHeight;")
        pages = c.eval("const r = document.querySelector('.reader .pdfv-scroll').getBoundingClientRect();"
                       "return [r.left + r.width / 2, r.top + r.height / 2, r.width];")
        xdotool("mousemove", str(int(pages[0])), str(int(pages[1]) + top))
        width = "document.querySelector('.reader [data-page-number=\"1\"]').getBoundingClientRect().width"
        start = c.eval("return " + width + ";")
        # Fit: the page's width at scale 1 is its width at the start (scale 1), the margin 32 pixels.
        fitted = c.eval("return document.querySelector('.reader .pdfv-scroll').clientWidth;") - 32
        for keys, expected in [("ctrl+equal", start * 1.2), ("ctrl+equal", start * 1.44),
                               ("ctrl+minus", start * 1.2), ("ctrl+0", fitted)]:
            was = c.eval("return " + width + ";")
            xdotool("key", "--clearmodifiers", keys)
            now = c.wait_for("const w = %s; return Math.abs(w - %f) > 1 ? [w] : null;" % (width, was), timeout=10)[0]
            self.assertAlmostEqual(now, expected, delta=2, msg=f"{keys}: the page is {now} wide, not {expected}")

    def test_every_zoom_key_pressed_over_a_long_pdfs_pages_zooms_them(self):
        # The pointer rests on the pages from when the first is shown, while the other pages of a
        # long real document are still being read: their arrival renews the key listener, and the
        # keys after it must still see the pages under the pointer.
        self.assertTrue(shutil.which("xdotool"), "xdotool is required")
        app, paper_id, path = store_paper(self, "The guide", pdf=KOMA_GUIDE)
        c = app.control
        open_holding_reads(c, path, "The guide", paper_id)
        read = "return document.querySelector('.reader .pdfv-content')?.dataset.pageCount;"
        try:
            c.wait_for("return window.__readHold.held > 0;", timeout=60)
            xdotool = focus_window(app)
            top = 800 - c.eval("return window.innerHeight;")
            at = c.eval("const r = document.querySelector('.reader .pdfv-scroll').getBoundingClientRect();"
                        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];")
            xdotool("mousemove", str(at[0]), str(at[1] + top))
            # The page under the pointer: every page of the guide is as wide.
            width = ("return document.elementFromPoint(%d, %d)?.closest('[data-page-number]')?.getBoundingClientRect().width;"
                     % tuple(at))
            self.assertAlmostEqual(c.eval(width), 510.2, delta=1, msg="the guide opens at scale 1")

            def press(keys, expected):
                was = c.eval(width)
                xdotool("key", "--clearmodifiers", keys)
                try:
                    now = c.wait_for("const w = (() => { %s })() ?? %f; return Math.abs(w - %f) > 1 ? [w] : null;"
                                     % (width, was, was), timeout=10)[0]
                except AssertionError:
                    self.fail(f"{keys} left the page {was} wide; {expected} expected")
                self.assertAlmostEqual(now, expected, delta=2, msg=f"{keys}: the page is {now} wide, not {expected}")

            press("ctrl+equal", 612.3)
            self.assertEqual(c.eval(read), "1", "the other pages are still unread")
        finally:
            c.eval("window.__releaseHeld(); return true;")
        c.wait_for(read[:-1] + " === '566';", timeout=90)
        fitted = c.eval("return document.querySelector('.reader .pdfv-scroll').clientWidth;") - 32
        press("ctrl+equal", 734.7)
        press("ctrl+minus", 612.3)
        press("ctrl+0", fitted)

    def test_a_key_pressed_while_a_long_pdfs_pages_are_read_is_followed(self):
        self.assertTrue(shutil.which("xdotool"), "xdotool is required")
        app, paper_id, path = store_paper(self, "A long paper", source=LONG_SOURCE)
        c = app.control
        # The file's reads are held from the moment page 1 is drawn: the other pages, asked for
        # after it, stay unread until the key is in.
        open_holding_reads(c, path, "A long paper", paper_id)
        counter = "return document.querySelector('.reader-page-count')?.textContent;"
        read = "return document.querySelector('.reader .pdfv-content')?.dataset.pageCount;"
        try:
            c.wait_for("return window.__readHold.held > 0;", timeout=60)
            xdotool = focus_window(app)
            c.eval("document.querySelector('.reader .pdfv-scroll').focus(); return true;")
            xdotool("key", "End")
            c.wait_for(counter[:-1] + " === 'Page %d / %d';" % (LONG_PAGES, LONG_PAGES), timeout=10)
            self.assertEqual(c.eval(read), "1", "the other pages are still unread")
        finally:
            c.eval("window.__releaseHeld(); return true;")
        c.wait_for(read[:-1] + " === '%d';" % LONG_PAGES, timeout=60)
        # Read, the last page stays in view and is drawn there.
        c.wait_for("""
            const box = document.querySelector('.reader [data-page-number="%d"]');
            const view = document.querySelector('.reader .pdfv-scroll').getBoundingClientRect();
            const r = box?.getBoundingClientRect();
            return (box?.querySelector('canvas')?.width ?? 0) > 0 && r.top < view.bottom && r.bottom > view.top;
        """ % LONG_PAGES, timeout=30)
        self.assertEqual(c.eval(counter), "Page %d / %d" % (LONG_PAGES, LONG_PAGES))

    def test_page_down_after_a_thumbnail_pressed_moves_the_pages(self):
        # The thumbnail keeps the focus unless the jump hands it to the pages: Page Down then
        # scrolled the thumbnails' list and left the document where it was.
        app, c, xdotool = self.open_in_focused_window(title="Six pages", source=SIX_SOURCE)
        c.wait_for("return document.querySelector('.reader .pdfv-content')?.dataset.pageCount === '6';", timeout=60)
        top = 800 - c.eval("return window.innerHeight;")

        def click(selector):
            at = c.wait_for("const r = document.querySelector(%s)?.getBoundingClientRect();"
                            "return r && r.width > 0 ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;"
                            % json.dumps(selector), timeout=10)
            xdotool("mousemove", str(at[0]), str(at[1] + top), "click", "1")

        click('.reader button[aria-label="Show page thumbnails"]')
        click('.reader [data-thumb="3"]')
        c.wait_for("return document.querySelector('.reader-page-count')?.textContent === 'Page 3 / 6';", timeout=10)
        assert_page_down_moves(self, c, xdotool, ".reader", "after a thumbnail")

    def test_page_down_right_after_opening_from_the_library_moves_the_pages(self):
        # The Library's control that opened the reader is hidden with its tab: unless the reader's
        # pages take the keys, Page Down reached nothing until they were clicked.
        self.assertTrue(shutil.which("xdotool"), "xdotool is required")
        app, paper_id, path = store_paper(self, "Six pages", source=SIX_SOURCE)
        c = app.control
        c.eval("""
            const { baseUrl, token } = await window.oskel.getEngineInfo();
            const reply = await fetch(baseUrl + '/v1/index/paper', { method: 'POST',
                headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
                body: JSON.stringify({ paper_id: %s, file_path: %s }) });
            if (!reply.ok) throw new Error('indexing failed: ' + reply.status);
            window.dispatchEvent(new Event('engine:recovered'));
            return true;
        """ % (json.dumps(paper_id), json.dumps(path)), timeout=60)
        xdotool = focus_window(app)
        top = 800 - c.eval("return window.innerHeight;")
        row = ".lib-row[data-paper-id='%s']" % paper_id

        def click(find, button="1"):
            """Clicks the middle of the element the expression `find` gives, once it shows."""
            at = c.wait_for("const r = (%s)?.getBoundingClientRect();"
                            "return r && r.width > 0 ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;"
                            % find, timeout=20)
            xdotool("mousemove", str(at[0]), str(at[1] + top), "click", button)

        def open_reader_and_page_down(how):
            c.wait_for("return document.querySelector('.tab-body:not([hidden]) .reader .pdfv-content')?.dataset.pageCount === '6'"
                       " && document.querySelector('.tab-body:not([hidden]) .reader-page-count')?.textContent === 'Page 1 / 6';", timeout=60)
            assert_page_down_moves(self, c, xdotool, ".tab-body:not([hidden]) .reader", f"after opening from {how}")

        xdotool("key", "--clearmodifiers", "ctrl+2")
        click("document.querySelector(%s)" % json.dumps(row + ' button[aria-label="Open the PDF"]'))
        open_reader_and_page_down("the row's PDF button")
        xdotool("key", "--clearmodifiers", "ctrl+2")
        click("document.querySelector(%s)" % json.dumps(row + " .lib-cell-title"), button="3")
        click("[...document.querySelectorAll('[role=menu] [role=menuitem]')].find((e) => e.textContent.trim() === 'Open PDF')")
        open_reader_and_page_down("the row's menu")

    def test_range_reads_at_once_through_the_window_each_get_their_own_bytes(self):
        # The reader's head, its read ahead of the file's end and pdf.js's own reads all travel at
        # once through the window's command bridge: each reply must be its own range's bytes.
        app, paper_id, path = store_paper(self, "The guide", pdf=KOMA_GUIDE)
        data = KOMA_GUIDE.read_bytes()
        size = len(data)
        ranges = [(0, 1 << 18), (size - 1024, 1024), (size - 5000, 1 << 18), (size, 10), (7, 0)]
        ranges += [((i * 130_003) % size, (1 << 12) + i * 9_001) for i in range(24)]
        got = app.control.eval("""
            const [file, ranges] = %s;
            const library = window.oskel.library;
            const digest = async (buffer) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', buffer))]
              .map((b) => b.toString(16).padStart(2, '0')).join('');
            const outside = library.readPdfRange('/etc/hostname', 0, 64).then(() => 'read', (e) => String(e));
            const [stat, ...pieces] = await Promise.all([
              library.statPdf(file),
              ...ranges.map(([offset, length]) => library.readPdfRange(file, offset, length)
                .then(async (bytes) => [bytes.byteLength, await digest(bytes)])),
            ]);
            return { size: stat.size, pieces, outside: await outside };
        """ % json.dumps([path, ranges]), timeout=60)
        self.assertEqual(got["size"], size)
        want = [[len(data[o:o + n]), hashlib.sha256(data[o:o + n]).hexdigest()] for o, n in ranges]
        for (offset, length), piece, expected in zip(ranges, got["pieces"], want):
            self.assertEqual(piece, expected, f"{length} bytes from {offset}")
        self.assertEqual(got["outside"], "path is outside the managed library store")


def comm(pid):
    """The kernel's name of a process or thread (`pid` or `pid/task/tid`); '' once it is gone."""
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


if __name__ == "__main__":
    unittest.main()
