import os
import sys
import tempfile
import time
import unittest

from pdfs import make_pdf
from standin import Engine

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pylib"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))

import citation_corpus  # noqa: E402
from oskel_engine import citedworks  # noqa: E402

CORPUS_DIR = os.path.join(HERE, "..", "..", "out", "citation-corpus")


class ReferenceEntryTest(unittest.TestCase):
    def test_entries_split_into_fields(self):
        cases = [
            ("Carol Lee, Dan Park, Eve Kim, and Frank Wu. Learning to rank scientific papers. In Proceedings of "
             "SIGIR , 2020. doi: 10.1145/3397271.3401001.",
             {"title": "Learning to rank scientific papers", "authors": ["Carol Lee", "Dan Park", "Eve Kim", "Frank Wu"],
              "venue": "Proceedings of SIGIR", "year": 2020, "doi": "10.1145/3397271.3401001"}),
            ("A. B. Smith and C. Jones. Graph methods. Journal of Informetrics , 13:1{20, 2019. "
             "URL https://doi.org/10.1016/j.joi.2019.01.001.",
             {"title": "Graph methods", "authors": ["A. B. Smith", "C. Jones"], "venue": "Journal of Informetrics",
              "year": 2019, "doi": "10.1016/j.joi.2019.01.001"}),
            ("Shared Classic Work on Everything. 1999.",
             {"title": "Shared Classic Work on Everything", "authors": [], "venue": None, "year": 1999, "doi": None}),
            ("Only a title", {"title": "Only a title", "authors": [], "venue": None, "year": None, "doi": None}),
            ("Y. LeCun, Y. Bengio, and G. Hinton. Deep learning. Nature, 521(7553):436-444, 2015.",
             {"title": "Deep learning", "authors": ["Y. LeCun", "Y. Bengio", "G. Hinton"], "venue": "Nature",
              "year": 2015, "doi": None}),
        ]
        for entry, fields in cases:
            with self.subTest(entry=entry):
                self.assertEqual(citedworks.parse_entry(entry), fields)

    def test_reference_list_is_the_last_section_and_labels_count_up(self):
        text = "\n".join([
            "References are discussed below.", "Intro text", "References",
            "[1] A. Author. First work. Venue, 2001.", "[2] B. Author. Second work. In Proc. of X,",
            "2020. doi: 10.1000/abc.", "7",  # a page number
            "[3] C. Author. Hyphen-", "ated title. Venue, 2003.",
        ])
        self.assertEqual(citedworks.reference_entries(text), [
            "A. Author. First work. Venue, 2001.",
            "B. Author. Second work. In Proc. of X, 2020. doi: 10.1000/abc.",
            "C. Author. Hyphenated title. Venue, 2003.",
        ])
        self.assertEqual(citedworks.reference_entries("No heading here\n[1] A. B. C."), [])


class CommonCitationsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.corpus = citation_corpus.build(os.path.abspath(CORPUS_DIR))

    def setUp(self):
        self.e = Engine().start()
        self.addCleanup(self.e.stop)
        # The PDFs stand where the page's store would hold them: in folders the engine may read.
        for root in (os.path.abspath(CORPUS_DIR), self.e.tmp):
            self.e.ok("POST", "/v1/fs/authorize-store", {"root": root}, fs=True)

    def common(self, ids):
        return self.e.ok("POST", "/v1/citations/common", {"min_count": 2, "paper_ids": ids})["citations"]

    def assert_common(self, got, expected, ids):
        """`got` holds exactly the expected works, with their citing papers (engine ids mapped back)."""
        back = {v: k for k, v in ids.items()}
        self.assertEqual({c["doi"]: (c["title"], sorted(back[i] for i in c["citing_paper_ids"])) for c in got},
                         {doi: (title, sorted(who)) for doi, (title, who) in expected.items()})

    def test_a_fresh_import_has_its_citations_before_indexing(self):
        ids = {}
        for p in self.corpus["papers"]:
            reply = self.e.ok("POST", "/v1/references/import-pdf", {"file_path": p["pdf"]})
            self.assertEqual((reply["paper"]["title"], reply["paper"]["doi"]), (p["title"], p["doi"]))
            ids[p["id"]] = reply["paper"]["paper_id"]
        # Nothing was indexed: the reference lists were read when the PDFs came in.
        got = self.common(None)
        self.assert_common(got, citation_corpus.expected_common(), ids)
        by_doi = {c["doi"]: c for c in got}
        # The most cited first; a work that is itself a library paper says so.
        self.assertEqual([len(c["citing_paper_ids"]) for c in got], [3, 3, 2, 2, 2])
        self.assertTrue(by_doi["10.5555/corpus.0004"]["in_local_library"])
        self.assertFalse(by_doi["10.1016/j.joi.2019.01.001"]["in_local_library"])
        self.assertEqual(by_doi["10.1145/3397271.3401001"]["authors"], ["Carol Lee", "Dan Park", "Eve Kim", "Frank Wu"])
        self.assertEqual(by_doi["10.1145/3397271.3401001"]["year"], 2020)
        titles = dict(zip(by_doi["10.1016/j.joi.2019.01.001"]["citing_paper_ids"],
                          by_doi["10.1016/j.joi.2019.01.001"]["citing_paper_titles"]))
        self.assertEqual(titles[ids["P3"]], "Shared Citation Study Three")

        scoped = self.common([ids["P3"], ids["P4"]])
        self.assert_common(scoped, citation_corpus.expected_common(["P3", "P4"]), ids)

        # Saving a cited work makes it a library paper.
        self.e.ok("POST", "/v1/references", {"paper_id": "cited-10.1016-j.joi.2019.01.001",
                                              "title": "Graph Methods for Citation Analysis",
                                              "doi": "10.1016/j.joi.2019.01.001"})
        again = {c["doi"]: c for c in self.common(None)}
        self.assertTrue(again["10.1016/j.joi.2019.01.001"]["in_local_library"])

    def test_fetching_again_keeps_what_the_import_found_until_a_pdf_can_be_read(self):
        p = self.corpus["papers"][0]
        pid = self.e.ok("POST", "/v1/references/import-pdf", {"file_path": p["pdf"]})["paper"]["paper_id"]
        stored = self.e.ok("GET", f"/v1/references/{pid}/citations")["references"]
        self.assertEqual(len(stored), len(p["cites"]))
        # No file is attached yet: a fetch must not wipe the list.
        self.assertEqual(self.e.ok("POST", f"/v1/references/{pid}/citations/fetch")["references"], stored)
        # Once indexed, the stored PDF is read again, with the same result.
        store = tempfile.mkdtemp(prefix="oskel-corpus-store-")
        self.addCleanup(lambda: __import__("shutil").rmtree(store, ignore_errors=True))
        copy = os.path.join(store, "paper.pdf")
        with open(p["pdf"], "rb") as src, open(copy, "wb") as dst:
            dst.write(src.read())
        self.e.ok("POST", "/v1/fs/authorize-store", {"root": store}, fs=True)
        job = self.e.ok("POST", "/v1/index/paper", {"paper_id": pid, "file_path": copy, "background": False})
        self.assertEqual(job["status"], "completed")
        self.assertEqual(self.e.ok("POST", f"/v1/references/{pid}/citations/fetch")["references"], stored)

    def test_a_pdf_without_a_reference_list_cites_nothing(self):
        path = os.path.join(self.e.tmp, "plain.pdf")
        make_pdf(path, [["A note without references", "doi 10.5555/plain"]])
        pid = self.e.ok("POST", "/v1/references/import-pdf", {"file_path": path})["paper"]["paper_id"]
        self.assertEqual(self.e.ok("GET", f"/v1/references/{pid}/citations")["references"], [])
        self.assertEqual(self.common(None), [])


if __name__ == "__main__":
    unittest.main()
