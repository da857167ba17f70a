import os
import shutil
import subprocess
import time
import unittest

from pdfs import make_pdf, pdf_pages_text
from standin import Engine

PAGES = [["First page title", "alpha line"], ["Second page", "beta line"], ["Third page", "gamma line"]]


class TranslationTest(unittest.TestCase):
    def start(self, env=None):
        e = Engine(extra_env=env).start()
        self.addCleanup(e.stop)
        store = os.path.join(e.tmp, "library", "pdfs", "W1")
        os.makedirs(store)
        self.pdf = os.path.join(store, "paper.pdf")
        make_pdf(self.pdf, PAGES)
        self.assertEqual(e.request("POST", "/v1/fs/authorize-store", {"root": os.path.dirname(store)}, fs=True)[0], 200)
        return e

    def translate(self, e, pages, lang="ja", expect=200, path=None):
        body = {"file_path": path or self.pdf, "pages": pages, "source_lang": "en", "target_lang": lang}
        status, reply, _ = e.request("POST", "/v1/translations/pdf", body, fs=True)
        self.assertEqual(status, expect, reply)
        return reply

    def test_pages_accumulate_into_translated_pdf(self):
        e = self.start()
        first = self.translate(e, [2])
        self.assertEqual((first["total_pages"], first["completed_pages"]), (3, 1))
        self.assertEqual([(a["kind"], a.get("page_no")) for a in first["artifacts"]],
                         [("page_pdf", 2), ("translated_pdf", None)])
        doc = first["artifacts"][-1]["path"]
        self.assertEqual(os.path.basename(doc), "translated.pdf")
        self.assertEqual(pdf_pages_text(doc), ["[ja] Second page\n[ja] beta line"])
        self.assertEqual(pdf_pages_text(first["artifacts"][0]["path"]), ["[ja] Second page\n[ja] beta line"])

        second = self.translate(e, [1])
        self.assertEqual(second["completed_pages"], 2)
        self.assertEqual([a.get("page_no") for a in second["artifacts"] if a["kind"] == "page_pdf"], [1, 2])
        self.assertEqual(pdf_pages_text(second["artifacts"][-1]["path"]),
                         ["[ja] First page title\n[ja] alpha line", "[ja] Second page\n[ja] beta line"])

        # Another language keeps its own pages; null pages means the whole document.
        whole = self.translate(e, None, lang="ko")
        self.assertEqual(whole["completed_pages"], 3)
        self.assertEqual(len(pdf_pages_text(whole["artifacts"][-1]["path"])), 3)

    def test_refusals(self):
        e = self.start()
        outside = os.path.join(e.tmp, "elsewhere.pdf")
        make_pdf(outside, PAGES)
        self.assertEqual(self.translate(e, [1], path=outside, expect=403)["detail"],
                         f"file is outside the authorised folders: {outside}")
        self.assertEqual(self.translate(e, [4], expect=422)["detail"], "page 4 is outside the document (3 pages)")
        self.assertEqual(self.translate(e, [1], lang="xx", expect=422)["detail"], "unsupported target language: xx")
        link = os.path.join(os.path.dirname(self.pdf), "link.pdf")
        os.symlink(outside, link)
        self.translate(e, [1], path=link, expect=403)

    def test_compressed_pdf_from_latex(self):
        self.assertTrue(shutil.which("pdflatex"), "pdflatex is missing: scripts/install-deps.sh installs it")
        e = self.start()
        src = os.path.join(os.path.dirname(self.pdf), "doc.tex")
        with open(src, "w") as f:
            f.write("\\documentclass{article}\\pagestyle{empty}\\begin{document}\nOne efficient start.\n"
                    "\\newpage\nTwo pages here.\n\\end{document}\n")
        subprocess.run(["pdflatex", "-interaction=nonstopmode", "doc.tex"], cwd=os.path.dirname(src),
                       capture_output=True, timeout=120)
        reply = self.translate(e, [2], path=src[:-4] + ".pdf")
        self.assertEqual(reply["total_pages"], 2)
        self.assertEqual(pdf_pages_text(reply["artifacts"][-1]["path"]), ["[ja] Two pages here."])

    def test_translation_faults(self):
        cases = [
            ({"OSKEL_STANDIN_TRANSLATE_ERROR": "503:provider offline"}, 503, lambda r: r == {"detail": "provider offline"}),
            ({"OSKEL_STANDIN_TRANSLATE_ARTIFACT": "none"}, 200,
             lambda r: [a["kind"] for a in r["artifacts"]] == ["page_pdf"]),
            ({"OSKEL_STANDIN_TRANSLATE_ARTIFACT": "wrong-name"}, 200,
             lambda r: r["artifacts"][-1]["path"].endswith("/out.pdf")),
            ({"OSKEL_STANDIN_TRANSLATE_ARTIFACT": "missing-file"}, 200,
             lambda r: not os.path.exists(r["artifacts"][-1]["path"])),
            ({"OSKEL_STANDIN_TRANSLATE_NUMBERS": "strings"}, 200,
             lambda r: (r["total_pages"], r["artifacts"][0]["page_no"]) == ("3", "1")),
            ({"OSKEL_STANDIN_TRANSLATE_NUMBERS": "fractions"}, 200,
             lambda r: isinstance(r["total_pages"], float) and r["total_pages"] == 3),
        ]
        for env, status, check in cases:
            with self.subTest(env=env):
                e = self.start(env)
                reply = self.translate(e, [1], expect=status)
                self.assertTrue(check(reply), reply)

        # A failing page fails every request that asks for it, and only those.
        e = self.start({"OSKEL_STANDIN_TRANSLATE_FAIL_PAGES": "2"})
        self.assertEqual(self.translate(e, [1])["completed_pages"], 1)
        self.assertEqual(self.translate(e, [3, 2], expect=502), {"detail": "translation failed on page 2"})
        self.assertEqual(self.translate(e, None, expect=502), {"detail": "translation failed on page 2"})
        self.assertEqual(self.translate(e, [3])["completed_pages"], 2)

        e = self.start({"OSKEL_STANDIN_TRANSLATE_DELAY": "1"})
        began = time.monotonic()
        self.translate(e, [1])
        self.assertGreaterEqual(time.monotonic() - began, 1.0)


if __name__ == "__main__":
    unittest.main()
