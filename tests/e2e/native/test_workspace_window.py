"""The manuscript workspace inside the real window: a new manuscript made from
the home screen, seeded as LaTeX, compiled with real TeX, its PDF drawn beside
the source, a version saved after the compile, and a double-click on the PDF
leading back to the source line."""

import json
import subprocess
import time
import unittest
from pathlib import Path

from app import App, WindowTestCase, unique_colours

NAME = "Small paper"
SENTENCE = "A sentence typed into the real window."

# Page-side helpers: clicks and typing go through the DOM the way React hears them.
HELPERS = r"""
window.__t = {
  byText(selector, text) {
    return [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text) || null;
  },
  compileButton() {
    return [...document.querySelectorAll('.tab-strip-toolbar button')].find((b) => b.textContent.trim() === 'Compile' && !b.disabled) || null;
  },
  activeLine() {
    return document.activeElement?.closest('.cm-editor')?.querySelector('.cm-activeLine')?.textContent ?? null;
  },
  click(el) {
    if (!el) throw new Error('nothing to click');
    el.click();
    return true;
  },
  type(input, value) {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  }
};
return true;
"""


class WorkspaceWindowTest(WindowTestCase):
    needs = ("xdotool",)

    def setUp(self):
        self.app = App(self.xvfb.display)
        self.addCleanup(self.app.cleanup)
        self.app.start()
        self.c = self.app.control
        self.c.wait_for("const s = await window.oskel.getEngineStatus(); return s && s.status === 'ready';", timeout=60)
        self.c.eval(HELPERS)

    def js(self, body, timeout=60):
        return self.c.eval(body, timeout)

    def test_new_manuscript_compiles_and_the_pdf_is_drawn_beside_the_source(self):
        c = self.c
        # Home screen -> Add manuscript -> New manuscript, named, in the default location. The
        # engine can be ready before the home screen has drawn its cards.
        c.wait_for("return !!document.querySelector('button.home-card[aria-label=\"Add manuscript\"]');")
        self.js("return __t.click(document.querySelector('button.home-card[aria-label=\"Add manuscript\"]'));")
        c.wait_for("return !!__t.byText('[role=menuitem] .add-menu-title', 'New manuscript');")
        self.js("return __t.click(__t.byText('[role=menuitem] .add-menu-title', 'New manuscript').closest('button'));")
        c.wait_for("return !!document.getElementById('new-ms-name');")
        self.js("return __t.type(document.getElementById('new-ms-name'), %s);" % json.dumps(NAME))
        creates = c.wait_for("const t = document.querySelector('.new-ms-creates')?.textContent || '';"
                             " return t.startsWith('Creates /') ? t : null;")
        root = Path(creates[len("Creates "):])
        self.assertTrue(str(root).startswith(str(self.app.home)), creates)
        self.js("return __t.click(__t.byText('button[type=submit]', 'Create'));")

        # The new, empty folder asks for a starting format; LaTeX seeds main.tex and opens it.
        c.wait_for("return !!__t.byText('.ws-format strong', 'LaTeX');", timeout=30)
        self.js("return __t.click(__t.byText('.ws-format strong', 'LaTeX').closest('button'));")
        main_tex = root / "main.tex"
        c.wait_for("return [...document.querySelectorAll('.cm-content')].some((el) => el.textContent.includes('\\\\documentclass'));",
                   timeout=30)
        self.assertTrue(main_tex.is_file(), f"{main_tex} was not seeded")
        self.assertEqual(self.js("return document.querySelector('[data-main-tex]')?.getAttribute('data-main-tex');"), "main.tex")

        # A paragraph typed with the real keyboard; the compile saves it first.
        self.type_before_end_document(SENTENCE)

        # Compile from the toolbar in the frame's tab strip.
        self.js("""
            const bar = document.querySelector('.tab-strip-toolbar');
            window.__backgroundSeen = false;
            new MutationObserver(() => {
              if (bar.textContent.includes('Background build')) window.__backgroundSeen = true;
            }).observe(bar, { subtree: true, childList: true, characterData: true });
            return true;
        """)
        c.wait_for("return !!__t.compileButton();", timeout=30)
        self.js("return __t.click(__t.compileButton());")

        c.wait_for("return !!document.querySelector('[data-testid=\"compiled-pdf\"][data-pages=\"1\"]');", timeout=180)
        # One LaTeX run for the click: the compile's own save leaves no background build to follow.
        c.wait_for("return document.querySelector('[data-testid=\"workspace\"]')?.getAttribute('data-compile-scheduled') === 'no'"
                   " && !__t.compileButton().disabled;", timeout=30)
        self.assertFalse(self.js("return window.__backgroundSeen;"), "no background build ran after the compile")
        self.assertEqual(self.js("return document.querySelectorAll('button[aria-busy=\"true\"]').length;"), 0)
        ink = c.canvas_ink('.pdfv-canvas')
        self.assertGreater(ink, 0.001, "the page has text on it")
        self.assertLess(ink, 0.2, "the page is mostly paper")
        self.assertIn(SENTENCE, main_tex.read_text(), "the compile saved the edit first")
        self.assertEqual(self.js("return document.querySelectorAll('[data-testid=\"compiled-pdf\"] [role=alert]').length;"), 0)

        # A version is saved after the successful compile.
        def compile_versions():
            reply = self.app.invoke("project_list_versions", {"root": str(root)})
            self.assertTrue(reply["ok"], reply)
            return [v for v in reply["value"] if v.get("kind") == "compile"]
        deadline = time.time() + 15
        while not compile_versions():
            self.assertLess(time.time(), deadline, "no compile version was saved")
            time.sleep(0.1)

        # The window shows editor and PDF side by side, the page's whole width inside its pane.
        self.js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;")
        fit = self.js("""
            const scroll = document.querySelector('[data-testid="compiled-pdf"] .pdfv-scroll');
            const s = scroll.getBoundingClientRect();
            const p = scroll.querySelector('.pdfv-page').getBoundingClientRect();
            return { pane: scroll.clientWidth, content: scroll.scrollWidth, left: p.left - s.left, right: p.right - s.left };
        """)
        self.assertLessEqual(fit["content"], fit["pane"], fit)
        self.assertGreaterEqual(fit["left"], 0, fit)
        self.assertLessEqual(fit["right"], fit["pane"], fit)
        shot = self.app.screenshot("workspace-window-editor-and-pdf")
        self.assertGreater(unique_colours(shot), 20, f"screenshot {shot} looks blank")

        # A double-click on the typed sentence in the PDF puts the cursor on its line.
        self.assertEqual(self.js("return __t.activeLine();"), "\\end{document}")
        self.double_click_in_pdf_at(root, "main.tex", self.sentence_line(main_tex))
        line = c.wait_for("const l = __t.activeLine(); return l && l !== '\\\\end{document}' ? l : null;", timeout=15)
        self.assertEqual(line, SENTENCE)

    def test_saving_an_input_file_rebuilds_the_pdf_in_the_background_and_on_compile(self):
        c = self.c
        def add_input(root):
            (root / "sections").mkdir()
            (root / "sections" / "intro.tex").write_text("The introduction begins here.\n")
        root = self.new_latex_manuscript("Input paper", before_seeding=add_input)
        self.rewrite_main_and_compile(root, "\\documentclass{article}\n\\begin{document}\n\\input{sections/intro}\n"
                                      "\\end{document}\n", "sections/intro", "introduction begins")

        # The \input file in its own editor, typed into and saved with the keyboard:
        # the background build shows the words.
        self.js("return __t.click([...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Files'));")
        folder = c.wait_for("return !!document.querySelector('[role=treeitem][data-path=\"sections\"]');", timeout=30)
        self.assertTrue(folder)
        self.js("return __t.click(document.querySelector('[role=treeitem][data-path=\"sections\"]'));")
        c.wait_for("return !!document.querySelector('[role=treeitem][data-path=\"sections/intro.tex\"]');")
        self.js("document.querySelector('[role=treeitem][data-path=\"sections/intro.tex\"]')"
                ".dispatchEvent(new MouseEvent('dblclick', { bubbles: true })); return true;")
        self.type_at_end_of("sections/intro.tex", " Zebrafirst")
        self.xdotool("key", "ctrl+s")
        self.wait_pdf_text("Zebrafirst")
        self.assertIn("Zebrafirst", (root / "sections" / "intro.tex").read_text())
        self.wait_idle()

        # Saved and compiled at once: Compile does not show the build of the text before the save.
        self.type_at_end_of("sections/intro.tex", " Zebrasecond")
        self.xdotool("key", "ctrl+s")
        deadline = time.time() + 10
        while "Zebrasecond" not in (root / "sections" / "intro.tex").read_text():
            self.assertLess(time.time(), deadline, "the save did not reach the disk")
            time.sleep(0.05)
        c.wait_for("return !!__t.compileButton();", timeout=30)
        self.js("return __t.click(__t.compileButton());")
        self.wait_pdf_text("Zebrasecond")

    def test_a_chapter_included_from_a_sub_folder_compiles_and_its_warning_opens_it(self):
        c = self.c

        def add_chapter(root):
            (root / "chapters").mkdir()
            (root / "chapters" / "einführung.tex").write_text(
                "\\chapter{Einführung}\nBackground first.\nAn unknown reference~\\ref{sec:nowhere} here.\n")
        root = self.new_latex_manuscript("Book", before_seeding=add_chapter)
        self.rewrite_main_and_compile(root, "\\documentclass{report}\n\\begin{document}\n\\include{chapters/einführung}\n"
                                      "\\end{document}\n", "chapters/einführung", "Background first")

        # The warning button, the warning's row and its jump, with real clicks.
        self.click_on("return document.querySelector('.ws-status-warnings')")
        row = ("[...document.querySelectorAll('.ws-issue')].find((r) => r.textContent.includes(\"Reference `sec:nowhere'\"))")
        where = self.issue_where(row)
        self.assertEqual(where, "chapters/einführung.tex:3")
        self.click_on("return [...%s.querySelectorAll('button')].find((b) => b.textContent.includes('Jump to source'))" % row)
        # The file opens in an editor of its own (or its part of the whole manuscript), the caret on the line.
        focused = self.focused_line()
        self.assertEqual(focused, ["chapters/einführung.tex", "An unknown reference~\\ref{sec:nowhere} here."])
        self.app.screenshot("workspace-window-included-chapter-warning")

    def test_a_warning_in_a_sub_file_before_the_error_that_stops_the_compile_opens_that_file(self):
        c = self.c

        def add_method(root):
            (root / "sections").mkdir()
            (root / "sections" / "method.tex").write_text(
                "We use a wave flume.\nAs shown in Section~\\ref{sec:nowhere}.\nThe sediment settles.\n"
                "Then \\flumeconst{} holds.\n")
        root = self.new_latex_manuscript("Halted paper", before_seeding=add_method)
        self.rewrite_main(root, "\\documentclass{article}\n\\begin{document}\nOpening words.\n"
                          "\\input{sections/method}\n\\end{document}\n", "sections/method")
        self.click_on("return __t.compileButton()")

        # The run halts on the undefined macro; the warning raised before it is listed in its own file.
        self.click_on("return [...document.querySelectorAll('.tab-strip-toolbar button')].find((b) => b.textContent.trim() === 'View log')",
                      timeout=180)
        row = "[...document.querySelectorAll('.ws-issue')].find((r) => r.textContent.includes(\"Reference `sec:nowhere'\"))"
        where = self.issue_where(row)
        self.assertEqual(where, "sections/method.tex:2")
        error = c.wait_for("return [...document.querySelectorAll('.ws-issue')].find((r) => r.textContent.includes('Undefined control sequence'))"
                           "?.querySelector('.ws-issue-where')?.textContent ?? null", timeout=30)
        self.assertEqual(error, "sections/method.tex:4")
        self.click_on("return [...%s.querySelectorAll('button')].find((b) => b.textContent.includes('Jump to source'))" % row)
        focused = self.focused_line()
        self.assertEqual(focused, ["sections/method.tex", "As shown in Section~\\ref{sec:nowhere}."])
        self.app.screenshot("workspace-window-warning-before-error")

    def test_a_bib_that_bibtex_cannot_read_on_fails_the_compile_with_its_error_and_line(self):
        c = self.c

        def add_bib(root):
            # The comma after the title is missing.
            (root / "refs.bib").write_text(
                '@book{cullity1972,\n  author = "B. D. Cullity",\n  title = "Introduction to Magnetic Materials"\n'
                '  publisher = "Addison-Wesley",\n  year = "1972"\n}\n')
        root = self.new_latex_manuscript("Bib paper", before_seeding=add_bib)
        self.rewrite_main(root, "\\documentclass{article}\n\\begin{document}\nMagnets~\\cite{cullity1972}.\n"
                          "\\bibliographystyle{plain}\n\\bibliography{refs}\n\\end{document}\n", "bibliography{refs}")
        self.click_on("return __t.compileButton()")

        # The status line names BibTeX's error, and the log lists it first among the errors.
        status = c.wait_for("const t = document.querySelector('.tab-strip-toolbar')?.innerText ?? '';"
                            " return t.includes('View log') ? t : null", timeout=180)
        self.assertIn("refs.bib:4 BibTeX: I was expecting a `,' or a `}'", status)
        self.click_on("return [...document.querySelectorAll('.tab-strip-toolbar button')].find((b) => b.textContent.trim() === 'View log')")
        self.click_on("return [...document.querySelectorAll('[aria-label=\"Compile log\"] [role=tab]')].find((t) => t.textContent.startsWith('Errors'))")
        first = c.wait_for("const r = document.querySelector('[aria-label=\"Compile log\"] .ws-issue');"
                           " return r ? [r.querySelector('.ws-issue-where')?.textContent, r.innerText.split('\\n')[0]] : null", timeout=30)
        self.assertEqual(first, ["refs.bib:4", "BibTeX: I was expecting a `,' or a `}'"])
        self.app.screenshot("workspace-window-bib-error")
        # The .bib is no part of the assembled manuscript; its jump opens it in a tab at the line.
        self.click_on("return [...document.querySelector('[aria-label=\"Compile log\"] .ws-issue').querySelectorAll('button')]"
                      ".find((b) => b.textContent.includes('Jump to source'))")
        line = c.wait_for("return document.querySelector('.ws-source-editor[data-path=\"refs.bib\"] .cm-activeLine')?.textContent ?? null",
                          timeout=20)
        self.assertEqual(line, '  publisher = "Addison-Wesley",')

    def test_the_whole_manuscript_finds_across_its_files_and_keeps_a_line_being_typed(self):
        c = self.c

        def add_sections(root):
            (root / "sections").mkdir()
            (root / "sections" / "intro.tex").write_text("A quokka in the introduction.\n")
            (root / "sections" / "method.tex").write_text("A second quokka in the method.\n")
        root = self.new_latex_manuscript("Find paper", before_seeding=add_sections)
        (root / "main.tex").write_text("\\documentclass{article}\n\\begin{document}\nOpening words.\n\\input{sections/intro}\n"
                                       "Between the files.\n\\input{sections/method}\n\\end{document}\n")
        self.js("window.dispatchEvent(new Event('focus')); return true;")
        c.wait_for("return !!__t.click([...document.querySelectorAll('.ws-tabs [role=tab]')].find((t) => t.textContent.includes('Manuscript')));")
        c.wait_for("return [...document.querySelectorAll('[data-segment]')].map((e) => e.dataset.path).join() ==="
                   " 'main.tex,sections/intro.tex,main.tex,sections/method.tex,main.tex';", timeout=30)

        def line_box(path, text):
            return c.wait_for("""
                const line = [...document.querySelectorAll('[data-segment][data-path=%s] .cm-line')].find((el) => el.textContent === %s);
                const r = line?.getBoundingClientRect();
                return r && r.height > 0 ? { x: r.left + 2, y: r.top + r.height / 2 } : null;
            """ % (json.dumps(path), json.dumps(text)), timeout=30)

        def match_in():
            return c.wait_for("const m = document.querySelectorAll('.ws-manuscript .cm-searchMatch-selected');"
                              " return m.length === 1 ? m[0].closest('[data-segment]').getAttribute('data-path') : null;", timeout=20)

        # Ctrl+F from main.tex, Enter into the first included file, the find box's own button into the next.
        at = line_box("main.tex", "Opening words.")
        self.real_click(at["x"], at["y"])
        self.xdotool("key", "ctrl+f")
        c.wait_for("return document.activeElement?.getAttribute('name') === 'search';")
        self.xdotool("type", "--delay", "5", "quokka")
        self.xdotool("key", "Return")
        self.assertEqual(match_in(), "sections/intro.tex")
        for want in ("sections/method.tex", "sections/intro.tex"):
            self.click_on("return document.querySelector('.ws-manuscript .cm-search button[name=\"next\"]')")
            c.wait_for("const m = document.querySelectorAll('.ws-manuscript .cm-searchMatch-selected');"
                       " return m.length === 1 && m[0].closest('[data-segment]').getAttribute('data-path') === %s;" % json.dumps(want),
                       timeout=20)
        self.app.screenshot("workspace-window-find-across-files")

        # Replace all, typed into the find box and pressed with the mouse, reaches both included
        # files; Ctrl+Z in one part takes back only that part's replacement.
        self.click_on("return document.querySelector('.ws-manuscript .cm-search input[name=\"replace\"]')")
        c.wait_for("return document.activeElement?.getAttribute('name') === 'replace';")
        self.xdotool("type", "--delay", "5", "wombat")
        # The window may take typed keys through its input method after a click sent later.
        c.wait_for("return document.activeElement?.value === 'wombat';")
        self.click_on("return document.querySelector('.ws-manuscript .cm-search button[name=\"replaceAll\"]')")
        line_box("sections/intro.tex", "A wombat in the introduction.")
        line_box("sections/method.tex", "A second wombat in the method.")
        intro, method = root / "sections" / "intro.tex", root / "sections" / "method.tex"
        self.xdotool("key", "ctrl+s")
        c.wait_for("return !document.querySelector('.ws-dirty-dot');", timeout=20)
        self.assertEqual((intro.read_text(), method.read_text()), ("A wombat in the introduction.\n", "A second wombat in the method.\n"))
        at = line_box("sections/intro.tex", "A wombat in the introduction.")
        self.real_click(at["x"], at["y"])
        self.xdotool("key", "ctrl+z")
        line_box("sections/intro.tex", "A quokka in the introduction.")
        line_box("sections/method.tex", "A second wombat in the method.")
        self.xdotool("key", "ctrl+s")
        c.wait_for("return !document.querySelector('.ws-dirty-dot');", timeout=20)
        self.assertEqual((intro.read_text(), method.read_text()), ("A quokka in the introduction.\n", "A second wombat in the method.\n"))
        self.xdotool("key", "Escape")

        # A line being typed into an include stays in view, and Ctrl+Z takes the typing back.
        at = line_box("main.tex", "Between the files.")
        self.real_click(at["x"], at["y"])
        self.xdotool("key", "Home")
        self.xdotool("type", "--delay", "5", "\\input{")
        line_box("main.tex", "\\input{Between the files.")
        self.xdotool("key", "ctrl+z")
        line_box("main.tex", "Between the files.")
        self.xdotool("key", "ctrl+s")
        c.wait_for("return !document.querySelector('.ws-dirty-dot');", timeout=20)
        self.assertIn("\nBetween the files.\n", (root / "main.tex").read_text())

    def rewrite_main_and_compile(self, root, text, include, word):
        """main.tex written by another program (the window notices on focus), then Compile
        until the PDF shows `word`."""
        self.rewrite_main(root, text, include)
        self.js("return __t.click(__t.compileButton());")
        self.wait_pdf_text(word)
        self.wait_idle()

    def rewrite_main(self, root, text, shown):
        """main.tex written by another program; once the editor shows `shown`, Compile can be pressed."""
        (root / "main.tex").write_text(text)
        self.js("window.dispatchEvent(new Event('focus')); return true;")
        self.c.wait_for("return [...document.querySelectorAll('.cm-content')].some((el) => el.textContent.includes(%s));"
                        % json.dumps(shown), timeout=30)
        self.c.wait_for("return !!__t.compileButton();", timeout=30)

    def new_latex_manuscript(self, name, before_seeding=None, fmt="LaTeX"):
        """Home screen -> New manuscript -> LaTeX (or `fmt`); the manuscript's folder.
        `before_seeding` gets the folder while the window asks for the starting format."""
        c = self.c
        c.wait_for("return !!document.querySelector('button.home-card[aria-label=\"Add manuscript\"]');", timeout=30)
        self.js("return __t.click(document.querySelector('button.home-card[aria-label=\"Add manuscript\"]'));")
        c.wait_for("return !!__t.byText('[role=menuitem] .add-menu-title', 'New manuscript');")
        self.js("return __t.click(__t.byText('[role=menuitem] .add-menu-title', 'New manuscript').closest('button'));")
        c.wait_for("return !!document.getElementById('new-ms-name');")
        self.js("return __t.type(document.getElementById('new-ms-name'), %s);" % json.dumps(name))
        creates = c.wait_for("const t = document.querySelector('.new-ms-creates')?.textContent || '';"
                             " return t.startsWith('Creates /') ? t : null;")
        self.js("return __t.click(__t.byText('button[type=submit]', 'Create'));")
        c.wait_for("return !!__t.byText('.ws-format strong', %s);" % json.dumps(fmt), timeout=30)
        root = Path(creates[len("Creates "):])
        if before_seeding:
            before_seeding(root)
        self.js("return __t.click(__t.byText('.ws-format strong', %s).closest('button'));" % json.dumps(fmt))
        seeded = "\\documentclass" if fmt == "LaTeX" else "# "
        c.wait_for("return [...document.querySelectorAll('.cm-content')].some((el) => el.textContent.includes(%s));"
                   % json.dumps(seeded), timeout=30)
        return root

    def type_at_end_of(self, path, text):
        """Clicks the last line of the file's editor, goes to its end and types with the real keyboard."""
        box = self.c.wait_for("""
            const lines = [...document.querySelectorAll('.ws-source-editor[data-path=%s] .cm-line')];
            const line = lines.filter((el) => el.textContent.trim() !== '').pop();
            const r = line?.getBoundingClientRect();
            return r && r.height > 0 ? { x: r.left + 2, y: r.top + r.height / 2 } : null;
        """ % json.dumps(path), timeout=30)
        self.real_click(box["x"], box["y"])
        self.xdotool("key", "End")
        self.xdotool("type", "--delay", "5", text)
        self.c.wait_for("return [...document.querySelectorAll('.ws-source-editor[data-path=%s] .cm-line')]"
                        ".some((el) => el.textContent.includes(%s));" % (json.dumps(path), json.dumps(text.strip())))

    def wait_pdf_text(self, word, timeout=120):
        """Waits until the PDF on screen (its text layer) holds `word`."""
        self.c.wait_for("return (document.querySelector('[data-testid=\"compiled-pdf\"]')?.textContent || '').includes(%s);"
                        % json.dumps(word), timeout=timeout)

    def wait_idle(self):
        self.c.wait_for("return document.querySelector('[data-testid=\"workspace\"]')?.getAttribute('data-compile-scheduled') === 'no'"
                        " && !!__t.compileButton();", timeout=60)

    def type_before_end_document(self, sentence):
        """Clicks at the start of the \\end{document} line and types a paragraph above it."""
        box = self.c.wait_for("""
            const line = [...document.querySelectorAll('.cm-line')].find((el) => el.textContent === '\\\\end{document}');
            const r = line?.getBoundingClientRect();
            return r && r.height > 0 ? { x: r.left + 2, y: r.top + r.height / 2 } : null;
        """)
        self.real_click(box["x"], box["y"])
        self.xdotool("key", "Home")
        self.xdotool("type", "--delay", "5", sentence)
        self.xdotool("key", "Return", "Return")
        self.c.wait_for("return [...document.querySelectorAll('.cm-line')].some((el) => el.textContent === %s);" % json.dumps(sentence))

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=dict(self.app.env), check=True, stdout=subprocess.PIPE,
                              text=True).stdout

    def screen_offset(self):
        """Where the page's viewport sits on the screen, found by moving the real pointer."""
        if getattr(self, "_offset", None) is None:
            wid = self.xdotool("search", "--onlyvisible", "--pid", str(self.app.proc.pid)).split()[0]
            self.xdotool("windowfocus", "--sync", wid)
            self.js("window.__seen = null; addEventListener('mousemove', (e) => (window.__seen = [e.clientX, e.clientY])); return true;")
            self.xdotool("mousemove", "600", "400")
            first = self.c.wait_for("return window.__seen;")
            self.xdotool("mousemove", "640", "420")
            seen = self.c.wait_for("const s = window.__seen; return s[0] === %d && s[1] === %d ? s : null;"
                                   % (first[0] + 40, first[1] + 20))
            self._offset = (640 - seen[0], 420 - seen[1])
        return self._offset

    def centre(self, find, timeout=30):
        """The centre of the element the page script `find` returns, once it is laid out."""
        return self.c.wait_for("const e = (() => { %s })(); const r = e?.getBoundingClientRect();"
                               " return r && r.width ? {x: r.left + r.width / 2, y: r.top + r.height / 2} : null" % find,
                               timeout=timeout)

    def focused_line(self):
        """[file, line] of the editor holding the focus (a file's tab or its part of the whole manuscript) and its caret's line."""
        return self.c.wait_for("const a = document.activeElement, e = a?.closest('[data-segment]') ?? a?.closest('.ws-source-editor');"
                               " const line = e?.querySelector('.cm-activeLine')?.textContent;"
                               " return e && line ? [e.getAttribute('data-path'), line] : null", timeout=20)

    def issue_where(self, row):
        """The file:line the compile log shows for the issue row that the script `row` finds."""
        return self.c.wait_for("return %s?.querySelector('.ws-issue-where')?.textContent ?? null" % row, timeout=30)

    def click_on(self, find, timeout=30):
        at = self.centre(find, timeout)
        self.real_click(at["x"], at["y"])

    def real_click(self, x, y, repeat=1):
        dx, dy = self.screen_offset()
        self.xdotool("mousemove", str(round(x + dx)), str(round(y + dy)))
        self.xdotool("click", "--repeat", str(repeat), "--delay", "80", "1")

    def double_click_in_pdf_at(self, root, source, line):
        """Finds where `line` of `source` lies on page 1 (SyncTeX) and double-clicks the PDF there."""
        at = self.js("return await window.oskel.project.synctexForward(%s, 'main.tex', %s, %d);"
                     % (json.dumps(str(root)), json.dumps(source), line))
        self.assertEqual(at["page"], 1, at)
        box = self.js("const p = document.querySelector('[data-page-number=\"1\"]'); const r = p.getBoundingClientRect();"
                      " return { x: r.left, y: r.top, scale: r.width / Number(p.getAttribute('data-page-width')) };")
        # The page may be fitted to the pane: page points times its scale are CSS pixels.
        self.real_click(box["x"] + (at["hBp"] + 4) * box["scale"], box["y"] + (at["vBp"] - 3) * box["scale"], repeat=2)

    @staticmethod
    def sentence_line(path):
        for number, text in enumerate(path.read_text().splitlines(), 1):
            if SENTENCE in text:
                return number
        raise AssertionError(f"{SENTENCE!r} is not in {path}")


if __name__ == "__main__":
    unittest.main()
