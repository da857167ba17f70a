"""BibTeX read and written by the stand-in: the parser and writer on their own, real files the
TeX packages ship imported over HTTP, RIS made from them by bibutils, and a manuscript's
references.bib rewritten without losing what the user wrote by hand."""

import json
import os
import random
import re
import sqlite3
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

from standin import ENGINE_DIR, Engine

sys.path.insert(0, os.path.join(ENGINE_DIR, "pylib"))
from oskel_engine import biblio, bibtex  # noqa: E402

TEXMF_BIB = "/usr/share/texlive/texmf-dist/bibtex/bib"
XAMPL = os.path.join(TEXMF_BIB, "base", "xampl.bib")
FRANKENSTEIN = os.path.join(TEXMF_BIB, "frankenstein", "frankenstein.bib")
MODS = "{http://www.loc.gov/mods/v3}"


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def bibutils_keys(path):
    """Entry keys as bibutils reads the file (it takes @preamble for a record: left out)."""
    xml = subprocess.run(["bib2xml", path], check=True, capture_output=True).stdout
    return [m.get("ID") for m in ET.fromstring(xml).iter(f"{MODS}mods") if not m.get("ID").startswith('"')]


def to_ris(bib_text):
    with tempfile.NamedTemporaryFile("w", suffix=".bib", delete=False) as f:
        f.write(bib_text)
    try:
        xml = subprocess.run(["bib2xml", f.name], check=True, capture_output=True).stdout
        return subprocess.run(["xml2ris"], input=xml, check=True, capture_output=True).stdout.decode("utf-8-sig")
    finally:
        os.unlink(f.name)


WORDS = ("signal model sparse graph learning bound theory kernel spectral random network protein "
         "climate ocean lattice quantum estimator robust causal inference").split()


def generated_bib(n, seed=7, preamble=True):
    """n distinct entries with macros, concatenation, accents and escaped specials."""
    rnd = random.Random(seed)
    out = ['@string{jstat = "Journal of Statistics"}\n', '@string{proc = "Proceedings of the "}\n']
    if preamble:  # bibutils takes a preamble for a record of its own
        out.insert(0, '@preamble{ "\\newcommand{\\noopsort}[1]{}" }\n')
    for i in range(n):
        words = " ".join(rnd.choice(WORDS) for _ in range(6))
        kind = rnd.choice(["article", "inproceedings", "book"])
        venue = "jstat" if kind == "article" else 'proc # "Workshop on ' + rnd.choice(WORDS) + '"'
        out.append(
            f"@{kind}{{gen{i},\n  author = {{M{{\\\"u}}ller, Anna and Jos{{\\'e}} Garc{{\\'\\i}}a and {{Barnes and Noble}}}},\n"
            f"  title = {{{{{words.title()}}}: part {i} \\& 50\\% of \\$x\\_{i}}},\n"
            f"  {'journal' if kind == 'article' else 'booktitle'} = {venue},\n"
            f"  year = {1950 + i % 70},\n  month = {rnd.choice(['jan', 'feb', 'mar'])},\n"
            f"  doi = {{10.5555/gen.{i}}},\n  abstract = {{Line one\n    line two of entry {i}.}}\n}}\n\n"
        )
    return "".join(out)


class ParserTest(unittest.TestCase):
    def test_values_as_plain_text(self):
        cases = [
            ('@string{a = "Alpha"} @article{k, title = a # " and " # {Beta}}', "title", "Alpha and Beta"),
            ("@article(k, title = {Paren {delimited}})", "title", "Paren delimited"),
            ('@article{k, title = "Quoted {with \\"o} inside"}', "title", "Quoted with ö inside"),
            ("@article{k, title = {{\\'E}t{\\'e} \\v{c}e\\ss{} na\\\"{\\i}ve}}", "title", "Été čeß naïve"),
            ("@article{k, title = {50\\% \\& \\$5 \\#1 a\\_b}}", "title", "50% & $5 #1 a_b"),
            ("@article{k, title = {\\emph{Big} ideas~now}}", "title", "Big ideas now"),
            ("@article{k, month = feb, title = {T}}", "month", "February"),
            ("@article{k, title = {The {\\TeX}book and \\LaTeXe{} with \\MF}}", "title", "The TeXbook and LaTeX2e with METAFONT"),
            ("@article{k, title = {A \\TeX\\ tour in \\acro{TUG}\\Dash{}\\VAX}}", "title", "A TeX tour in TUG—VAX"),
            ("@article{k, title = {Bounds for $\\alpha_1 + \\varepsilon^2$ and \\$5}}", "title", "Bounds for α_1 + ε^2 and $5"),
            ("@article{k, title = {\\path|tugboat.cls| and \\{braces\\}}}", "title", "tugboat.cls and {braces}"),
            ("@article{k, title = {The {USENET} Cookbook\\emdash{}an Experiment, \\GRAP\\emdash a Language}}", "title",
             "The USENET Cookbook—an Experiment, GRAP—a Language"),
            ("@article{k, title = {Pub\\-lish\\-ing a methodology\\hyphen independent \\endash{} and\\lips}}", "title",
             "Publishing a methodology-independent – and…"),
            ("@article{k, title = {{Euro{\\TeX}\\,92}, {\\LaTeX\\,3}; the {\\em hz\\/}-program; APL\\@. $n / \\! \\log n$}}", "title",
             "EuroTeX 92, LaTeX 3; the hz-program; APL. n / log n"),
            ("@article{k, title = {{\\tt\\bs special} issues: \\book{Company}/\\linebreak[2]\\book{Compagnie}}}", "title",
             "\\special issues: Company/Compagnie"),
            ("@article{k, title = {T}, year = 1999}", "year", "1999"),
            ("@article{k, title = {T}, year = {{\\noopsort{1973c}}1981}}", "year", "1981"),
            ("@article{k, title = {T},}", "title", "T"),
        ]
        for text, field, expected in cases:
            with self.subTest(text=text):
                entries = bibtex.parse_document(text)[0]
                self.assertEqual(len(entries), 1)
                self.assertEqual(bibtex.to_text(entries[0]["fields"][field]), expected)

    def test_journal_named_with_hyphenation_hints_and_dashes(self):
        # Every entry of the EP-odd bibliography names its journal through one @string written
        # with discretionary hyphens and \emdash{}; read as text it must search as written.
        entries = biblio.parse_bibtex(read(os.path.join(TEXMF_BIB, "beebe", "epodd.bib")))
        self.assertGreater(len(entries), 150)
        self.assertEqual({e["venue"] for e in entries}, {"Electronic Publishing—Origination, Dissemination, and Design"})
        cookbook = next(e for e in entries if e["citekey"] == "Reid:EPODD-1-1-55")
        self.assertEqual(cookbook["title"], "The USENET Cookbook—an Experiment in Electronic Publishing")

    def test_document_parts_and_recovery(self):
        text = (
            '@comment{ @article{not, title={an entry}} }\n'
            '@preamble{ "\\newcommand{\\x}{}" # "more" }\n'
            '@STRING{ ACM = "The ACM" }\n'
            '@article{broken, title = {Kept}, note = "never closed {"\n}\n'
            "@book{good, title = {After the fault}, publisher = acm}\n"
            "@misc{nofields}\n"
        )
        entries, preambles, strings = bibtex.parse_document(text)
        # As BibTeX itself: @comment hides nothing after it, and an unclosed value costs only its entry.
        self.assertEqual([(e["type"], e["key"]) for e in entries],
                         [("article", "not"), ("article", "broken"), ("book", "good"), ("misc", "nofields")])
        self.assertEqual(entries[1]["fields"], {"title": "Kept"})
        self.assertIn("premature end of file", entries[1]["problems"][0])
        self.assertEqual(entries[1]["line"], 4)
        self.assertEqual(bibtex.to_text(entries[2]["fields"]["publisher"]), "The ACM")
        self.assertEqual(preambles, ["\\newcommand{\\x}{}more"])
        self.assertEqual(strings, {"acm": "The ACM"})

    def test_author_names(self):
        cases = [
            ("Lovelace, Ada and Charles Babbage", ["Ada Lovelace", "Charles Babbage"]),
            ("{Barnes and Noble} and others", ["Barnes and Noble"]),
            ("King, Jr., Martin Luther", ["Martin Luther King Jr."]),
            ("\\Thanh and Ludwig van Beethoven and de la Fontaine, Jean", ["Hàn Thế Thành", "Ludwig van Beethoven", "Jean de la Fontaine"]),
            ("M{\\\"u}ller, J{\\'o}zsef", ["József Müller"]),
            ("", []),
        ]
        for raw, expected in cases:
            with self.subTest(raw=raw):
                self.assertEqual(bibtex.split_names(raw), expected)

    def test_written_entries_read_back_as_written(self):
        papers = [
            {"paper_id": "p1", "citekey": "plain2020", "title": "A plain title", "authors": ["Ada Lovelace"], "year": 2020,
             "venue": "Journal of Things", "doi": "10.1/x", "abstract": "Two sentences. Here."},
            {"paper_id": "p2", "citekey": "odd key{}", "title": "Specials & 50% $5 #1 a_b ~ ^ \\ {open} }close{",
             "authors": ["Barnes and Noble", "Smith, Jr"], "year": None, "venue": "Proc. of the Workshop on Braces",
             "doi": "10.1/a_b%c", "abstract": None},
            {"paper_id": "p 3", "citekey": None, "title": "Ünïcödé — “quotes”", "authors": [], "year": 1999, "venue": None,
             "doi": None, "abstract": None},
        ]
        for paper in papers:
            with self.subTest(paper=paper["paper_id"]):
                written = biblio.to_bibtex(paper)
                self.assertEqual(written.count("{"), written.count("}"), written)
                back = biblio.parse_bibtex(written)
                self.assertEqual(len(back), 1, written)
                got = back[0]
                self.assertEqual(got["citekey"], bibtex.safe_key(paper["citekey"]) or bibtex.safe_key(paper["paper_id"]))
                for field in ("title", "authors", "year", "venue", "doi", "abstract"):
                    self.assertEqual(got[field], paper[field] or ([] if field == "authors" else None), field)

    def test_imported_entries_export_with_their_kind_and_place(self):
        # What a .bib said of an entry comes back out when it is exported or cited from the library.
        entries = {e["citekey"]: e for e in biblio.parse_bibtex(read(XAMPL))}
        cases = [("article-full", "article", "journal"), ("inproceedings-full", "inproceedings", "booktitle"),
                 ("incollection-full", "incollection", "booktitle"), ("book-full", "book", "publisher"),
                 ("phdthesis-full", "phdthesis", "school"), ("techreport-full", "techreport", "institution")]
        for key, kind, venue_field in cases:
            with self.subTest(key=key):
                entry = entries[key]
                written = biblio.to_bibtex(dict(entry, paper_id=key))
                self.assertTrue(written.startswith(f"@{kind}{{{key},"), written)
                self.assertIn(f"  {venue_field} = {{", written)
                back = biblio.parse_bibtex(written)[0]
                for field in ("entry_type", "title", "authors", "year", "venue", "volume", "number", "pages"):
                    self.assertEqual(back[field], entry[field], field)
        self.assertEqual((entries["article-full"]["volume"], entries["article-full"]["number"], entries["article-full"]["pages"]), ("41", "7", "73+"))

    def test_written_file_passes_real_bibtex(self):
        papers = [{"paper_id": f"p{i}", "citekey": f"key{i}", "title": t, "authors": ["Ada Lovelace"], "year": 2000 + i,
                   "venue": "Journal", "doi": None, "abstract": None}
                  for i, t in enumerate(["Braces } first {", "50% & $ # _ ~ ^ \\", "Plain"])]
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "refs.bib"), "w") as f:
                f.write(biblio.merge_managed("", papers))
            with open(os.path.join(d, "t.aux"), "w") as f:
                f.write("\\citation{*}\n\\bibdata{refs}\n\\bibstyle{plain}\n")
            run = subprocess.run(["bibtex", "t"], cwd=d, capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stdout)
            with open(os.path.join(d, "t.bbl")) as f:
                self.assertEqual(f.read().count("\\bibitem"), 3)

    def test_managed_block_keeps_hand_written_entries(self):
        hand = "% notes\n@string{J = \"Journal of Tests\"}\n@article{Mine, title={Hand written}, journal=J}\n"
        linked = [{"paper_id": "p1", "citekey": "mine", "title": "Same key"},
                  {"paper_id": "p2", "citekey": "app2020", "title": "From the app"}]
        first = biblio.merge_managed(hand, linked)
        self.assertTrue(first.startswith(hand), first)
        self.assertEqual([e["key"] for e in bibtex.parse_document(first)[0]], ["Mine", "app2020"])
        self.assertEqual(biblio.merge_managed(first, linked), first)
        after_block = first + "@misc{later, title={Added below by hand}}\n"
        emptied = biblio.merge_managed(after_block, [])
        self.assertEqual([e["key"] for e in bibtex.parse_document(emptied)[0]], ["Mine", "later"])
        self.assertEqual([e["key"] for e in bibtex.parse_document(biblio.merge_managed("", linked))[0]], ["mine", "app2020"])


class ImportTest(unittest.TestCase):
    def setUp(self):
        self.e = Engine().start()
        self.addCleanup(self.e.stop)

    def library_size(self):
        return len(self.e.ok("GET", "/v1/references")["references"])

    def import_bib(self, text, fmt="bibtex"):
        status, reply, _ = self.e.request("POST", "/v1/references/import", {"content": text, "format": fmt}, timeout=30)
        self.assertEqual(status, 200, reply)
        return reply

    def test_real_files_import_fully_and_once(self):
        for path in (XAMPL, FRANKENSTEIN):
            with self.subTest(file=os.path.basename(path)):
                before = self.library_size()
                reply = self.import_bib(read(path))
                self.assertEqual(sorted(e["key"] for e in bibtex.parse_document(read(path))[0]), sorted(bibutils_keys(path)))
                self.assertEqual(reply["parsed"], len(bibutils_keys(path)))
                self.assertEqual(reply["added"] + reply["duplicates"] + reply["repeats"] + reply["skipped"], reply["parsed"])
                self.assertGreater(reply["added"], 0)
                self.assertEqual(self.library_size(), before + reply["added"])
                self.assertEqual(self.import_bib(read(path))["added"], 0)
                self.assertEqual(self.library_size(), before + reply["added"])
        xampl = {p["citekey"]: p for p in self.e.ok("GET", "/v1/references")["references"]}
        self.assertEqual(xampl["inproceedings-minimal"]["venue"], "Proc. Fifteenth Annual ACM Symposium on the Theory of Computing")
        # Exported, a book is still a book with its publisher, an article keeps its volume and pages.
        book = next(p for p in xampl.values() if p.get("entry_type") == "book" and p["venue"] == "Addison-Wesley")
        article = next(p for p in xampl.values() if p.get("entry_type") == "article" and p.get("volume") and p.get("pages"))
        content = self.e.ok("POST", "/v1/references/export", {"paper_ids": [book["paper_id"], article["paper_id"]]})["content"]
        back = biblio.parse_bibtex(content)
        self.assertEqual([(e["entry_type"], e["venue"]) for e in back], [("book", "Addison-Wesley"), ("article", article["venue"])])
        self.assertEqual([back[1][k] for k in ("volume", "number", "pages")], [article.get(k) for k in ("volume", "number", "pages")])

    def test_five_thousand_entries_in_one_request(self):
        text = generated_bib(5000)
        reply = self.import_bib(text)
        self.assertEqual((reply["parsed"], reply["added"]), (5000, 5000))
        papers = self.e.ok("GET", "/v1/references")["references"]
        self.assertEqual(len(papers), 5000)
        one = next(p for p in papers if p["citekey"] == "gen42")
        self.assertEqual(one["authors"], ["Anna Müller", "José García", "Barnes and Noble"])
        self.assertTrue(one["title"].endswith("part 42 & 50% of $x_42"), one["title"])
        self.assertEqual(self.import_bib(text)["added"], 0)

    def test_ris_made_by_bibutils(self):
        text = generated_bib(300, seed=3, preamble=False)
        ris = to_ris(text)
        self.assertEqual(ris.count("TY  - "), 300)
        reply = self.import_bib(ris, "ris")
        self.assertEqual((reply["parsed"], reply["added"]), (300, 300))
        self.assertEqual(self.import_bib(text)["added"], 0, "the same works from BibTeX are already there")
        auto = self.import_bib(to_ris(read(XAMPL)), "auto")
        self.assertEqual(auto["format"], "ris")
        self.assertGreater(auto["added"], 0)

    def test_saving_a_work_already_in_the_library_adds_nothing(self):
        self.import_bib("@article{k, title={Cited Work}, year=2001, doi={10.7/cited}}")
        for body in ({"paper_id": "cited-10.7-cited", "title": "Another title", "doi": "10.7/CITED"},
                     {"paper_id": "cited-w1", "title": "cited  work", "year": 2001}):
            with self.subTest(body=body):
                reply = self.e.ok("POST", "/v1/references", {"authors": [], **body})
                self.assertTrue(reply["already_in_library"])
                self.assertEqual(self.library_size(), 1)
        self.assertFalse(self.e.ok("POST", "/v1/references", {"paper_id": "cited-w2", "title": "Cited Work",
                                                              "year": 1990, "authors": []}).get("already_in_library"))

    def test_one_manuscript_record_per_root(self):
        root = os.path.join(self.e.tmp, "thesis")
        os.makedirs(root)
        first = self.e.ok("POST", "/v1/manuscripts", {"title": "Thesis", "root": root})
        again = self.e.ok("POST", "/v1/manuscripts", {"title": "thesis", "root": root + "/"})
        self.assertEqual(again["manuscript_id"], first["manuscript_id"])
        other = self.e.ok("POST", "/v1/manuscripts", {"title": "No folder"})
        self.assertNotEqual(other["manuscript_id"], first["manuscript_id"])
        self.assertEqual(len(self.e.ok("GET", "/v1/manuscripts")["manuscripts"]), 2)

    def test_bibliography_sync_keeps_hand_written_entries(self):
        root = os.path.join(self.e.tmp, "draft")
        os.makedirs(root)
        hand = "@string{J = \"Hand Journal\"}\n@article{mine, title = {Written by hand}, journal = J, year = 2001}\n"
        with open(os.path.join(root, "references.bib"), "w") as f:
            f.write(hand)
        self.e.ok("POST", "/v1/fs/authorize", {"root": root}, fs=True)
        mid = self.e.ok("POST", "/v1/manuscripts", {"title": "Draft", "root": root})["manuscript_id"]
        ids = [p["paper"]["paper_id"] for p in self.import_bib(
            "@article{linked, title = {Linked & escaped_50%}, year = 2020}\n@article{mine, title = {Same key}}")["imported"]]
        for pid in ids:
            self.e.ok("POST", f"/v1/manuscripts/{mid}/papers", {"paper_id": pid})
        synced = self.e.ok("POST", f"/v1/manuscripts/{mid}/bibliography/sync")
        self.assertEqual(synced["entries"], 2)
        text = read(os.path.join(root, "references.bib"))
        self.assertTrue(text.startswith(hand), text)
        entries = biblio.parse_bibtex(text)
        self.assertEqual([(e["citekey"], e["title"]) for e in entries],
                         [("mine", "Written by hand"), ("linked", "Linked & escaped_50%")])
        self.e.ok("DELETE", f"/v1/manuscripts/{mid}/papers/{ids[0]}")
        self.e.ok("POST", f"/v1/manuscripts/{mid}/bibliography/sync")
        self.assertEqual([e["citekey"] for e in biblio.parse_bibtex(read(os.path.join(root, "references.bib")))], ["mine"])


class RestartTest(unittest.TestCase):
    def test_jobs_of_an_earlier_process_end_failed(self):
        data = tempfile.mkdtemp(prefix="oskel-standin-jobs-")
        first = Engine(data_dir=data).start()
        first.stop(remove=True)
        db = sqlite3.connect(os.path.join(data, "engine.sqlite3"))
        for jid, status in (("job_stale", "running"), ("job_done", "completed")):
            db.execute("INSERT INTO records(kind, id, seq, data) VALUES ('job', ?, ?, ?)",
                       (jid, 1000 + len(jid), json.dumps({"id": jid, "kind": "paper", "status": status, "detail": "x"})))
        db.commit()
        db.close()
        second = Engine(data_dir=data).start()
        self.addCleanup(second.stop)
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", data]))
        stale = second.ok("GET", "/v1/jobs/job_stale")
        self.assertEqual((stale["status"], stale["detail"]), ("failed", "Indexing interrupted: the engine restarted"))
        self.assertEqual(second.ok("GET", "/v1/jobs/job_done")["status"], "completed")


TUGBOAT = os.path.join(TEXMF_BIB, "beebe", "tugboat.bib")
BIBLATEX_EXAMPLES = os.path.join(TEXMF_BIB, "biblatex", "biblatex", "biblatex-examples.bib")
ECON_PDFS = [f"/usr/share/doc/texlive-doc/bibtex/econ-bst/customization/{n}.pdf" for n in ("econ-abbr", "econ-aea", "econ-b")]


def debian_file(path):
    if not os.path.exists(path):
        raise AssertionError(f"{path} is missing: install texlive-bibtex-extra (scripts/install-deps.sh)")
    return path


def tugboat_excerpt(n):
    """TUGboat's own bibliography, its preamble, strings and first n entries."""
    text = read(debian_file(TUGBOAT))
    starts = [m.start() for m in re.finditer(r"^@Article\{", text, re.M)]
    return text[:starts[n]]


class RealMaterialTest(unittest.TestCase):
    """Debian's TeX packages as a new user brings them: TUGboat's bibliography, biblatex's
    examples and bibliography-style demonstrations shipped as PDFs."""

    def setUp(self):
        self.e = Engine().start()
        self.addCleanup(self.e.stop)

    def import_bib(self, text):
        status, reply, _ = self.e.request("POST", "/v1/references/import", {"content": text, "format": "bibtex"}, timeout=60)
        self.assertEqual(status, 200, reply)
        return reply

    def test_a_column_in_every_issue_is_a_new_work_each_time(self):
        text = tugboat_excerpt(400)
        reply = self.import_bib(text)
        self.assertEqual((reply["parsed"], reply["added"], reply["duplicates"], reply["skipped"]), (400, 400, 0, 0))
        titles = [p["title"] for p in self.e.ok("GET", "/v1/references")["references"]]
        self.assertGreater(titles.count("Greetings from the Editor") + titles.count("Editor's introduction"), 2)
        for title in titles:
            self.assertNotRegex(title, r"[\\{}$]")
        self.assertGreater(sum(1 for t in titles if re.search(r"\bTeX\b", t)), 80)
        again = self.import_bib(text)
        self.assertEqual((again["added"], again["duplicates"]), (0, 400))
        self.assertEqual({d["citekey"] for d in again["duplicate_entries"]}, {e["citekey"] for e in biblio.parse_bibtex(text)})

    def test_every_entry_is_added_or_named_with_its_reason(self):
        reply = self.import_bib(read(debian_file(BIBLATEX_EXAMPLES)))
        self.assertEqual(reply["parsed"], 92)
        self.assertEqual(reply["added"] + reply["duplicates"] + reply["repeats"] + reply["skipped"], 92)
        self.assertEqual({(s["citekey"], s["reason"]) for s in reply["skipped_entries"]},
                         {("set", "no title or DOI"), ("stdmodel", "no title or DOI")})
        # The library was empty: what the file holds twice repeats an entry this import added,
        # and nothing was already in the library.
        self.assertEqual((reply["duplicates"], reply["duplicate_entries"]), (0, []))
        papers = {p["citekey"]: p for p in self.e.ok("GET", "/v1/references")["references"]}
        self.assertIn("knuth:ct:related", {r["citekey"] for r in reply["repeat_entries"]})
        self.assertEqual(reply["repeats"], len(reply["repeat_entries"]))
        by_id = {p["paper_id"]: p for p in papers.values()}
        for r in reply["repeat_entries"]:
            self.assertTrue(r["citekey"] and r["line"], r)
            self.assertNotEqual(by_id[r["paper_id"]]["citekey"], r["citekey"], r)
        again = self.import_bib(read(debian_file(BIBLATEX_EXAMPLES)))
        self.assertEqual((again["added"], again["repeats"], again["duplicates"]), (0, 0, 92 - 2))
        self.assertEqual(papers["knuth:ct:a"]["title"], "The TeXbook")
        self.assertEqual(papers["sigfridsson"]["venue"], "Journal of Computational Chemistry")  # journaltitle
        self.assertEqual(papers["moraux"]["venue"], "Aristotle on Mind and the Senses")  # from its crossref
        self.assertEqual(papers["moraux"]["year"], 1979)

    def test_exported_entries_keep_the_kind_and_venue_field_the_bib_gave(self):
        # biblatex's kinds (@mvbook, @collection, @report, @thesis, @online, ...) and the field the
        # venue stood in come back out of an export: the library, not the file, was the lossy part.
        source = {e["citekey"]: e for e in biblio.parse_bibtex(read(debian_file(BIBLATEX_EXAMPLES)))}
        added = self.import_bib(read(BIBLATEX_EXAMPLES))["added"]
        exported = self.e.ok("POST", "/v1/references/export", {"format": "bibtex"})["content"]
        back = biblio.parse_bibtex(exported)
        self.assertEqual(len(back), added)
        kinds = set()
        for entry in back:
            with self.subTest(key=entry["citekey"]):
                original = source[entry["citekey"]]
                kinds.add(original["entry_type"])
                self.assertEqual((entry["entry_type"], entry["venue"], entry["venue_field"]),
                                 (original["entry_type"], original["venue"], original["venue_field"]))
        self.assertLessEqual({"mvbook", "collection", "mvcollection", "inbook", "report", "thesis", "online", "patent"}, kinds)
        self.assertIn("@mvbook{knuth:ct,", exported)
        self.assertIn("  publisher = {Addison-Wesley}", exported)

    def test_pdfs_citing_the_same_work_are_different_papers(self):
        store = os.path.join(self.e.tmp, "store")
        os.makedirs(store)
        copies = []
        for pdf in ECON_PDFS:
            copies.append(os.path.join(store, os.path.basename(debian_file(pdf))))
            with open(pdf, "rb") as src, open(copies[-1], "wb") as dst:
                dst.write(src.read())
        self.assertEqual(self.e.request("POST", "/v1/references/import-pdf", {"file_path": copies[0]})[0], 403)
        self.e.ok("POST", "/v1/fs/authorize-store", {"root": store}, fs=True)
        replies = [self.e.ok("POST", "/v1/references/import-pdf", {"file_path": p}) for p in copies]
        self.assertEqual([r["already_in_library"] for r in replies], [False, False, False])
        # 10.1007/s00355-003-0260-8 heads each reference list: a cited work's DOI, not the paper's.
        self.assertEqual([r["paper"].get("doi") for r in replies], [None, None, None])
        again = self.e.ok("POST", "/v1/references/import-pdf", {"file_path": copies[1]})
        self.assertTrue(again["already_in_library"])
        self.assertEqual(again["paper"]["paper_id"], replies[1]["paper"]["paper_id"])
        self.assertTrue(again["reason"].startswith("same file as “This document uses econ-aea.bst"), again["reason"])


if __name__ == "__main__":
    unittest.main()
