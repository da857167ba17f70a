"""Indexed PDF pages: indexing jobs, lexical passage retrieval over them, the annotation
proposals and retrieval evaluation built on it. Part of Library (see library.py)."""

import os
import re
import threading

from . import biblio, pdf
from .errors import ApiError, found, optional, require
from .store import new_id, now_iso

PROJECT_TEXT_EXT = (".tex", ".bib", ".md", ".txt", ".sty", ".cls", ".bst")


class Retrieval:
    """Library's indexing and retrieval; the Library gives store, fs, lock and paper look-ups."""

    def _fail_stale_jobs(self):
        # A job still "running" in the store belonged to an earlier process: nothing will finish it.
        for job in self.store.list("job"):
            if job.get("status") not in ("completed", "failed", "cancelled"):
                self._finish(job, "failed", "Indexing interrupted: the engine restarted")

    # passages

    def passages(self, paper_ids=None):
        """(paper, file, page_no, text) for every indexed page paragraph."""
        wanted = set(paper_ids) if paper_ids is not None else None
        for paper in self.store.list("paper"):
            if wanted is not None and paper["paper_id"] not in wanted:
                continue
            for f in self.files_of(paper["paper_id"]):
                texts = self.store.get("file_text", f["file_id"]) or {"pages": []}
                for page_no, text in enumerate(texts["pages"], start=1):
                    for para in _paragraphs(text):
                        yield paper, f, page_no, para

    def find_evidence(self, claim, top_k, paper_ids=None):
        q = biblio.words(claim)
        scored = []
        for paper, f, page_no, text in self.passages(paper_ids):
            score, hit = biblio.overlap(q, text)
            if score > 0:
                scored.append((score, paper, f, page_no, text, hit))
        scored.sort(key=lambda s: (-s[0], s[1]["paper_id"], s[3]))
        out = []
        for score, paper, f, page_no, text, hit in scored[:top_k]:
            sentence = max(_sentences(text), key=lambda s: biblio.overlap(q, s)[0], default=text)
            out.append(
                {
                    "paper_id": paper["paper_id"],
                    "file_id": f["file_id"],
                    "page_no": page_no,
                    "citekey": paper.get("citekey"),
                    "title": paper.get("title"),
                    "text": text,
                    "matched_text": sentence,
                    "matched_terms": hit,
                    "confidence": round(score, 4),
                }
            )
        return out

    def search(self, req):
        body = req.obj()
        hits = self.find_evidence(require(body, "query"), optional(body, "top_k", int, 10))
        return {"hits": [{**h, "score": h["confidence"]} for h in hits]}

    def evidence(self, req):
        body = req.obj()
        return {"evidence": self.find_evidence(require(body, "claim"), optional(body, "top_k", int, 10))}

    # AI annotation proposals: the stand-in proposes the pages' passages that best match a query

    def paper_proposals(self, req):
        pid = req.params["paper_id"]
        return {"proposals": [p for p in self.store.list("proposal") if p.get("paper_id") == pid]}

    def manuscript_proposals(self, req):
        mid = req.params["id"]
        return {"proposals": [p for p in self.store.list("proposal") if p.get("manuscript_id") == mid]}

    def generate_proposals(self, req):
        body = req.obj()
        pid = require(body, "paper_id")
        self.paper(pid)
        query = optional(body, "query", str) or self.paper(pid).get("title") or ""
        out = []
        for e in self.find_evidence(query, optional(body, "top_k", int, 5), [pid]):
            prop = {"proposal_id": new_id("prop"), "paper_id": pid, "manuscript_id": optional(body, "manuscript_id", str),
                    "page_no": e["page_no"], "quoted_text": e["matched_text"], "reason": "shares words: " + ", ".join(e["matched_terms"]),
                    "state": "proposed", "created_at": now_iso()}
            out.append(self.store.put("proposal", prop["proposal_id"], prop))
        return {"proposals": out}

    def set_proposal_state(self, req):
        state = require(req.obj(), "state")
        if state not in ("proposed", "accepted", "rejected", "dismissed"):
            raise ApiError(422, f"unknown state: {state}")
        with self._lock:
            p = found(self.store.get("proposal", req.params["id"]), "proposal", req.params["id"])
            p["state"] = state
            return self.store.put("proposal", p["proposal_id"], p)

    # retrieval evaluation

    def record_feedback(self, req):
        fid = new_id("fb")
        return self.store.put("feedback", fid, {"feedback_id": fid, **req.obj(), "created_at": now_iso()})

    def upsert_case(self, req):
        body = req.obj()
        query = require(body, "query")
        expected = optional(body, "expected_paper_ids", list, [])
        cid = optional(body, "case_id", str) or new_id("case")
        return self.store.put("eval_case", cid, {"case_id": cid, "query": query, "expected_paper_ids": expected})

    def evaluate(self, req):
        top_k = optional(req.obj(), "top_k", int, 10)
        results = []
        for c in self.store.list("eval_case"):
            found = {e["paper_id"] for e in self.find_evidence(c["query"], top_k)}
            expected = set(c.get("expected_paper_ids") or [])
            recall = len(found & expected) / len(expected) if expected else None
            results.append({"case_id": c["case_id"], "recall": recall, "found": sorted(found)})
        scored = [r["recall"] for r in results if r["recall"] is not None]
        return {"cases": results, "mean_recall": sum(scored) / len(scored) if scored else None}

    # indexing jobs

    def _job(self, kind, detail):
        jid = new_id("job")
        return self.store.put("job", jid, {"id": jid, "kind": kind, "status": "running", "detail": detail,
                                           "created_at": now_iso()})

    def _finish(self, job, status, detail):
        job.update(status=status, detail=detail, finished_at=now_iso())
        self.store.put("job", job["id"], job)

    def _run(self, job, work, background):
        def run():
            try:
                self._finish(job, "completed", work())
            except ApiError as exc:
                self._finish(job, "failed", exc.detail)
            except Exception as exc:
                self._finish(job, "failed", f"indexing failed: {exc}")

        if background:
            threading.Thread(target=run, daemon=True).start()
            return job
        run()
        return self.store.get("job", job["id"])

    def index_paper(self, req):
        body = req.obj()
        pid = require(body, "paper_id")
        self.paper(pid)
        real = self.fs.authorized_file(require(body, "file_path"))
        background = optional(body, "background", bool, False)
        job = self._job("paper", f"indexing {os.path.basename(real)}")

        def work():
            try:
                doc = pdf.read_pdf(real)
                pages = [doc.page_text(i) for i in range(len(doc.pages))]
            except (OSError, pdf.PdfError) as exc:
                # The file stays attached, so indexing it can be retried.
                with self._lock:
                    p = self.store.get("paper", pid)
                    if p:
                        self._attach_file(pid, real, [])
                        p.update(pdf_status="stored", index_status="failed")
                        self.store.put("paper", pid, p)
                raise ApiError(422, f"cannot read PDF: {exc}")
            with self._lock:
                p = self.store.get("paper", pid)
                if p is None:
                    raise ApiError(404, "paper was removed while indexing")
                self._attach_file(pid, real, pages)
                p.update(pdf_status="stored", index_status="indexed", page_count=len(pages))
                self.store.put("paper", pid, p)
            return f"indexed {len(pages)} page(s)"

        return self._run(job, work, background)

    def _attach_file(self, pid, path, pages):
        f = next((x for x in self.files_of(pid) if x["path"] == path), None)
        fid = f["file_id"] if f else new_id("file")
        self.store.put("file", fid, {"file_id": fid, "paper_id": pid, "path": path, "page_count": len(pages)})
        self.store.link("paper_file", pid, fid)
        self.store.put("file_text", fid, {"file_id": fid, "pages": pages})

    def index_project(self, req):
        body = req.obj()
        root = self.fs.authorized_root(require(body, "project_root"))
        force = optional(body, "force", bool, False)
        job = self._job("project", f"indexing {root}")

        def work():
            old = {f["rel_path"]: f for f in (self.store.get("project_index", root) or {"files": []})["files"]}
            files, changed = [], 0
            for rel, st, _ in self.fs.text_files(root, PROJECT_TEXT_EXT):
                entry = {"rel_path": rel, "size": st.st_size, "mtime_ns": st.st_mtime_ns}
                if force or old.get(rel) != entry:
                    changed += 1
                files.append(entry)
            self.store.put("project_index", root, {"root": root, "files": files, "indexed_at": now_iso()})
            return f"indexed {len(files)} file(s), {changed} changed"

        return self._run(job, work, True)

    def get_job(self, req):
        return found(self.store.get("job", req.params["id"]), "job", req.params["id"])


def _paragraphs(text):
    paras, cur = [], []
    for line in text.split("\n"):
        cur.append(line.strip())
        if len(" ".join(cur)) >= 400 or line.strip().endswith((".", ":", "?", "!")) and len(" ".join(cur)) >= 120:
            paras.append(" ".join(cur))
            cur = []
    if cur:
        paras.append(" ".join(cur))
    return [p for p in paras if p.strip()]


def _sentences(text):
    return [s for s in re.split(r"(?<=[.!?])\s+", text) if s.strip()]
