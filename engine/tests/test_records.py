import json
import os
import shutil
import time
import unittest

from pdfs import make_pdf
from standin import Engine

BIBTEX = """@article{smith2020cats,
  author = {Smith, Jane and Doe, John},
  title = {Cats in {Quantum} Fields},
  journal = {Nature}, year = 2020, doi = {https://doi.org/10.1000/CATS.1}
}
@inproceedings{lee2019,
  title = "Graph Walks", booktitle = {Proceedings of ICML}, year = {2019}
}"""
RIS = "TY  - JOUR\nAU  - Park, Min\nTI  - Sleep and Memory\nPY  - 2018\nJO  - Cell\nER  - \n"


class RecordsTest(unittest.TestCase):
    def setUp(self):
        self.e = Engine().start()
        self.addCleanup(self.e.stop)

    def wait_job(self, job):
        for _ in range(100):
            job = self.e.ok("GET", f"/v1/jobs/{job['id']}")
            if job["status"] in ("completed", "failed", "cancelled"):
                return job
            time.sleep(0.05)
        self.fail(f"job never finished: {job}")

    def test_import_dedupe_export_and_remove_references(self):
        e = self.e
        first = e.ok("POST", "/v1/references/import", {"content": BIBTEX, "format": "auto"})
        self.assertEqual(first["added"], 2)
        cats = first["imported"][0]["paper"]
        self.assertEqual((cats["title"], cats["authors"], cats["year"], cats["venue"], cats["doi"], cats["citekey"]),
                         ("Cats in Quantum Fields", ["Jane Smith", "John Doe"], 2020, "Nature", "10.1000/CATS.1",
                          "smith2020cats"))
        self.assertEqual(e.ok("POST", "/v1/references/import", {"content": BIBTEX, "format": "bibtex"})["added"], 0)
        self.assertEqual(e.ok("POST", "/v1/references/import", {"content": RIS, "format": "ris"})["added"], 1)
        dup = e.ok("POST", "/v1/references/by-doi", {"doi": "doi:10.1000/cats.1"})
        self.assertEqual((dup["paper"]["paper_id"], dup["already_in_library"]), (cats["paper_id"], True))

        titles = [p["title"] for p in e.ok("GET", "/v1/references")["references"]]
        self.assertEqual(sorted(titles), ["Cats in Quantum Fields", "Graph Walks", "Sleep and Memory"])

        exported = e.ok("POST", "/v1/references/export", {"format": "bibtex", "paper_ids": [cats["paper_id"]]})
        self.assertIn("@article{smith2020cats,", exported["content"])
        self.assertIn("author = {Jane Smith and John Doe}", exported["content"])
        self.assertNotIn("Graph Walks", exported["content"])

        self.assertEqual(e.request("DELETE", f"/v1/references/{cats['paper_id']}")[0], 204)
        self.assertEqual(e.request("GET", f"/v1/references/{cats['paper_id']}")[0], 404)
        self.assertEqual(e.request("DELETE", f"/v1/references/{cats['paper_id']}")[0], 404)

    def test_pdf_import_index_evidence_and_citations(self):
        e = self.e
        store = os.path.join(e.tmp, "store")
        os.makedirs(store)
        papers = []
        for name, topic in (("a.pdf", "photosynthesis"), ("b.pdf", "glaciers")):
            path = os.path.join(store, name)
            make_pdf(path, [[f"A study of {topic}", "Published 2021 doi 10.5555/" + topic],
                            [f"We find that {topic} rates doubled.", "References",
                             "[1] Shared Classic Work on Everything. 1999.", f"[2] Only about {topic}. 2005."]])
            papers.append(path)
        # Importing and indexing read only files inside authorised folders (the PDF store here).
        self.assertEqual(e.request("POST", "/v1/references/import-pdf", {"file_path": papers[0]})[0], 403)
        e.ok("POST", "/v1/fs/authorize-store", {"root": store}, fs=True)
        papers = [(path, e.ok("POST", "/v1/references/import-pdf", {"file_path": path})) for path in papers]
        path, first = papers[0]
        self.assertEqual((first["paper"]["title"], first["paper"]["doi"], first["paper"]["year"], first["already_in_library"]),
                         ("A study of photosynthesis", "10.5555/photosynthesis", 2021, False))
        again = e.ok("POST", "/v1/references/import-pdf", {"file_path": path})
        self.assertEqual((again["paper"]["paper_id"], again["already_in_library"]), (first["paper"]["paper_id"], True))
        self.assertEqual(again["reason"], "same DOI 10.5555/photosynthesis as “A study of photosynthesis”")

        pid = first["paper"]["paper_id"]
        outside = os.path.join(e.tmp, "outside.pdf")
        shutil.copyfile(path, outside)
        self.assertEqual(e.request("POST", "/v1/index/paper", {"paper_id": pid, "file_path": outside, "background": True})[0], 403)
        for path, reply in papers:
            job = e.ok("POST", "/v1/index/paper", {"paper_id": reply["paper"]["paper_id"], "file_path": path,
                                                   "background": True})
            self.assertEqual(self.wait_job(job)["status"], "completed")
        detail = e.ok("GET", f"/v1/references/{pid}")
        self.assertEqual((detail["paper"]["pdf_status"], detail["paper"]["index_status"]), ("stored", "indexed"))
        self.assertEqual([f["path"] for f in detail["files"]], [os.path.realpath(papers[0][0])])

        evidence = e.ok("POST", "/v1/evidence/find", {"claim": "photosynthesis rates doubled", "top_k": 3})["evidence"]
        self.assertEqual((evidence[0]["paper_id"], evidence[0]["page_no"]), (pid, 2))
        self.assertIn("photosynthesis rates doubled", evidence[0]["text"])

        for path, reply in papers:
            cited = e.ok("POST", f"/v1/references/{reply['paper']['paper_id']}/citations/fetch")["references"]
            self.assertEqual([c["position"] for c in cited], [1, 2])
        self.assertEqual(e.ok("GET", f"/v1/references/{pid}/citations")["references"][0]["year"], 1999)
        common = e.ok("POST", "/v1/citations/common", {"min_count": 2, "paper_ids": None})["citations"]
        self.assertEqual([c["title"] for c in common], ["Shared Classic Work on Everything"])
        self.assertEqual(len(common[0]["citing_paper_ids"]), 2)

        bad = os.path.join(store, "bad.pdf")
        with open(bad, "wb") as f:
            f.write(b"not a pdf")
        self.assertEqual(e.request("POST", "/v1/references/import-pdf", {"file_path": bad})[0], 422)

    def test_pdf_imports_read_only_authorised_files(self):
        """Both routes that import a PDF (the library's and a review's attach) refuse a file
        outside the authorised folders, also one reached through a link, alike."""
        e = self.e
        store = os.path.join(e.tmp, "store")
        outside_dir = os.path.join(e.tmp, "private")
        os.makedirs(store)
        os.makedirs(outside_dir)
        e.ok("POST", "/v1/fs/authorize-store", {"root": store}, fs=True)
        outside = os.path.join(outside_dir, "secret.pdf")
        make_pdf(outside, [["Private manuscript under review", "Published 2024"]])
        link = os.path.join(store, "link.pdf")
        os.symlink(outside, link)
        folder_link = os.path.join(store, "through")
        os.symlink(outside_dir, folder_link)
        rid = e.ok("POST", "/v1/reviews", {"title": "Submission 4711"})["review_id"]
        routes = {"library": "/v1/references/import-pdf", "review": f"/v1/reviews/{rid}/papers"}
        refusals = [
            (outside, 403, f"file is outside the authorised folders: {outside}"),
            (link, 403, f"file is outside the authorised folders: {link}"),
            (os.path.join(folder_link, "secret.pdf"), 403,
             f"file is outside the authorised folders: {os.path.join(folder_link, 'secret.pdf')}"),
            ("private/secret.pdf", 422, "file path must be absolute: private/secret.pdf"),
            (os.path.join(store, "missing.pdf"), 404, f"file not found: {os.path.join(store, 'missing.pdf')}"),
        ]
        for name, route in routes.items():
            for path, status, detail in refusals:
                with self.subTest(route=name, path=path):
                    code, reply, _ = e.request("POST", route, {"file_path": path, "paper_id": f"paper_{name}"})
                    self.assertEqual((code, reply), (status, {"detail": detail}))
        self.assertEqual(e.ok("GET", "/v1/references")["references"], [])
        self.assertEqual(e.ok("GET", f"/v1/reviews/{rid}/papers")["papers"], [])

        # A file in the store is read; the paper takes the id of the store folder it sits in.
        folder = os.path.join(store, "paper_review")
        os.makedirs(folder)
        stored = os.path.join(folder, "submission.pdf")
        shutil.copyfile(outside, stored)
        reply = e.ok("POST", routes["review"], {"file_path": stored, "paper_id": "paper_review", "title": "Submission 4711"})
        self.assertEqual((reply["paper"]["paper_id"], reply["already_in_library"], reply["review_id"]),
                         ("paper_review", False, rid))
        self.assertEqual([p["paper_id"] for p in e.ok("GET", f"/v1/reviews/{rid}/papers")["papers"]], ["paper_review"])

    def test_manuscripts_and_bibliography_sync(self):
        e = self.e
        root = os.path.join(e.tmp, "draft")
        os.makedirs(root)
        ms = e.ok("POST", "/v1/manuscripts", {"title": "Draft", "root": root, "status": "drafting"})
        mid = ms["manuscript_id"]
        patched = e.ok("PATCH", f"/v1/manuscripts/{mid}", {"venue_id": "nature", "venue_name": "Nature",
                                                           "deadline": "2027-01-31", "deadline_source": "venue",
                                                           "deadline_source_url": None})
        self.assertEqual((patched["venue_name"], patched["deadline"], patched["status"]), ("Nature", "2027-01-31", "drafting"))
        cleared = e.ok("PATCH", f"/v1/manuscripts/{mid}", {"deadline": None, "deadline_source": None})
        self.assertIsNone(cleared["deadline"])
        self.assertEqual(cleared["venue_name"], "Nature")

        paper = e.ok("POST", "/v1/references", {"paper_id": None, "title": "Linked Work", "authors": ["Ada Lovelace"],
                                                "year": 1843, "doi": None, "abstract": None, "venue": None})["paper"]
        e.ok("POST", f"/v1/manuscripts/{mid}/papers", {"paper_id": paper["paper_id"]})
        # Writing into the folder needs it to be authorised first.
        self.assertEqual(e.request("POST", f"/v1/manuscripts/{mid}/bibliography/sync")[0], 403)
        e.ok("POST", "/v1/fs/authorize", {"root": root}, fs=True)
        synced = e.ok("POST", f"/v1/manuscripts/{mid}/bibliography/sync")
        self.assertEqual((synced["rel_path"], synced["entries"]), ("references.bib", 1))
        with open(os.path.join(root, "references.bib")) as f:
            self.assertIn("@misc{lovelace1843linked,", f.read())
        papers = e.ok("GET", f"/v1/manuscripts/{mid}/evidence")["papers"]
        self.assertEqual(papers[0]["paper"]["citekey"], "lovelace1843linked")

        self.assertEqual(e.request("DELETE", f"/v1/manuscripts/{mid}/papers/{paper['paper_id']}")[0], 204)
        self.assertEqual(e.ok("POST", f"/v1/manuscripts/{mid}/bibliography/sync")["entries"], 0)
        self.assertEqual(e.request("DELETE", f"/v1/manuscripts/{mid}")[0], 204)
        self.assertEqual(e.ok("GET", "/v1/manuscripts")["manuscripts"], [])

    def test_user_annotations_routes(self):
        e = self.e
        pid = e.ok("POST", "/v1/references", {"title": "Annotated paper"})["paper"]["paper_id"]
        base = f"/v1/papers/{pid}/user-annotations"
        rect = {"l": 10.5, "t": 20, "r": 100, "b": 31}
        later = e.ok("POST", base, {"page_no": 7, "rects": [rect], "quoted_text": "later words", "note_text": "", "color": "#FDE047"})
        first = e.ok("POST", base, {"page_no": 2, "rects": [dict(rect, coord_origin="BOTTOMLEFT")], "quoted_text": "first"})
        self.assertTrue(later["annotation_id"])
        self.assertEqual((later["paper_id"], later["page_no"], later["rects"], later["color"], later["note_text"]),
                         (pid, 7, [dict(rect, coord_origin="TOPLEFT")], "#FDE047", ""))
        self.assertEqual(first["rects"][0]["coord_origin"], "BOTTOMLEFT")
        self.assertEqual([a["annotation_id"] for a in e.ok("GET", base)["annotations"]],
                         [first["annotation_id"], later["annotation_id"]])

        one = f"/v1/user-annotations/{later['annotation_id']}"
        self.assertEqual(e.ok("PATCH", one, {"note_text": "A note"})["note_text"], "A note")
        for patch, detail in [({"owner": "x"}, "unknown field: owner"), ({"note_text": 3}, "field 'note_text' must be str")]:
            status, reply, _ = e.request("PATCH", one, patch)
            self.assertEqual((status, reply["detail"]), (422, detail))
        self.assertEqual(e.request("DELETE", one)[0], 204)
        self.assertEqual(e.request("DELETE", one)[0], 404)
        self.assertEqual(e.request("PATCH", one, {"note_text": "x"})[0], 404)
        self.assertEqual([a["annotation_id"] for a in e.ok("GET", base)["annotations"]], [first["annotation_id"]])
        self.assertEqual(e.request("POST", "/v1/papers/nope/user-annotations", {"page_no": 1})[0], 404)
        self.assertEqual(e.request("POST", base, {"rects": []})[0], 422)

    def test_records_persist_and_reset_clears_them(self):
        e = self.e
        e.ok("POST", "/v1/reviews", {"title": "Review A", "venue_id": None, "venue_name": "Cell", "status": "todo",
                                     "due_date": "2027-02-01"})
        data_dir = e.data_dir
        e.stop(remove=False)
        again = Engine(data_dir=data_dir).start()
        self.addCleanup(again.stop)
        reviews = again.ok("GET", "/v1/reviews")["reviews"]
        self.assertEqual([(r["title"], r["venue_name"], r["due_date"]) for r in reviews], [("Review A", "Cell", "2027-02-01")])
        self.assertEqual(again.request("POST", "/v1/admin/reset", {"confirm": "delete"})[0], 400)
        again.ok("POST", "/v1/admin/reset", {"confirm": "DELETE"})
        self.assertEqual(again.ok("GET", "/v1/reviews")["reviews"], [])

    def test_agent_turn_streams_valid_events_and_keeps_the_transcript(self):
        e = self.e
        e.ok("POST", "/v1/agent/sessions", {"conversationId": "conv/1"})
        status, raw, headers = e.request("POST", "/v1/agent/sessions/conv%2F1/messages",
                                         {"provider": "claude", "prompt": "Summarise my draft", "turnId": "t-1"},
                                         headers={"Accept": "text/event-stream"})
        self.assertEqual((status, headers["Content-Type"]), (200, "text/event-stream"))
        records = [r for r in raw.decode().split("\n\n") if r]
        envelopes = [json.loads(r[len("data: "):]) for r in records]
        self.assertTrue(all(r.startswith("data: ") for r in records))
        self.assertTrue(all(env["conversationId"] == "conv/1" and env["turnId"] == "t-1" for env in envelopes))
        kinds = [env["event"]["kind"] for env in envelopes]
        self.assertEqual((kinds[0], kinds[-2], kinds[-1]), ("progress", "final-message", "done"))
        final = envelopes[-2]["event"]["text"]
        streamed = "".join(env["event"]["text"] for env in envelopes if env["event"]["kind"] == "stream-message")
        self.assertEqual(streamed, final)
        self.assertIn("Summarise my draft", final)

        messages = e.ok("GET", "/v1/agent/conversations/conv%2F1/transcript")["messages"]
        self.assertEqual([(m["role"], m["text"]) for m in messages], [("user", "Summarise my draft"), ("assistant", final)])
        convs = e.ok("GET", "/v1/agent/conversations")["conversations"]
        self.assertEqual((convs[0]["id"], convs[0]["title"]), ("conv/1", "Summarise my draft"))
        cfg = e.ok("PATCH", "/v1/agent/config", {"modelByProvider": {"claude": "m1"}})
        self.assertEqual(cfg["modelByProvider"], {"claude": "m1"})
        self.assertEqual(e.ok("PATCH", "/v1/agent/config", {"modelByProvider": {"claude": None}})["modelByProvider"], {})
        self.assertEqual(e.request("PATCH", "/v1/agent/config", {"provider": "other"})[0], 422)
        self.assertEqual(e.ok("POST", "/v1/agent/sessions/conv%2F1/permissions/p1", {"decision": "allow"})["handled"], False)


if __name__ == "__main__":
    unittest.main()
