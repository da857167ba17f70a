"""Manuscripts and reviews: their records, linked papers, bibliography sync and questions
over their papers; and the venue catalogue. Part of Library (see library.py)."""

import os

from . import biblio
from .errors import ApiError, found, optional, require
from .store import new_id, now_iso
from .venues import valid_date

BIB_FILE = "references.bib"


class Planning:
    """Library's manuscripts, reviews and venues; the Library gives store, fs, lock, catalogue,
    paper look-ups, PDF import and evidence search."""

    # venues

    def venue_search(self, req):
        return self.catalogue.search(req.obj())

    def venue_get(self, req):
        return self.catalogue.get(req.params["id"])

    def venue_facets(self, req):
        return self.catalogue.facets()

    # manuscripts

    MANUSCRIPT_FIELDS = {"title": str, "root": str, "status": str, "venue_id": str, "venue_name": str,
                         "deadline": str, "deadline_source": str, "deadline_source_url": str}

    def manuscript(self, mid):
        return found(self.store.get("manuscript", mid), "manuscript", mid)

    def _patch(self, record, patch, allowed):
        for k, v in patch.items():
            if k not in allowed:
                raise ApiError(422, f"unknown field: {k}")
            if v is not None and not isinstance(v, allowed[k]):
                raise ApiError(422, f"field '{k}' must be {allowed[k].__name__}")
            if k in ("deadline", "due_date") and v is not None and not valid_date(v):
                raise ApiError(422, f"{k} must be a calendar day as YYYY-MM-DD, got {v}")
            if k == "deadline_source" and v not in (None, "venue", "manual"):
                raise ApiError(422, f"deadline_source must be venue or manual, got {v}")
            record[k] = v
        record["updated_at"] = now_iso()
        return record

    def create_manuscript(self, req):
        body = req.obj()
        title = require(body, "title")
        if not title.strip():
            raise ApiError(422, "title must not be blank")
        root = body.get("root")
        with self._lock:
            # One record per folder: a second create for a known root answers with its record.
            if isinstance(root, str) and root:
                known = next((m for m in self.store.list("manuscript") if _same_root(m.get("root"), root)), None)
                if known is not None:
                    return known
            return self._create_manuscript(title, body)

    def _create_manuscript(self, title, body):
        mid = new_id("ms")
        m = {"manuscript_id": mid, "title": title, "root": None, "status": "drafting", "venue_id": None,
             "venue_name": None, "deadline": None, "deadline_source": None, "deadline_source_url": None,
             "created_at": now_iso()}
        self._patch(m, {k: v for k, v in body.items() if k != "title"}, self.MANUSCRIPT_FIELDS)
        return self.store.put("manuscript", mid, m)

    def update_manuscript(self, req):
        with self._lock:
            m = self.manuscript(req.params["id"])
            return self.store.put("manuscript", m["manuscript_id"], self._patch(m, req.obj(), self.MANUSCRIPT_FIELDS))

    def delete_manuscript(self, req):
        mid = req.params["id"]
        found(self.store.delete("manuscript", mid), "manuscript", mid)
        self.store.unlink("manuscript_paper", mid)

    def link_paper(self, req):
        m = self.manuscript(req.params["id"])
        pid = require(req.obj(), "paper_id")
        self.paper(pid)
        self.store.link("manuscript_paper", m["manuscript_id"], pid)
        return {**m, "paper_ids": self.store.linked("manuscript_paper", m["manuscript_id"])}

    def unlink_paper(self, req):
        m = self.manuscript(req.params["id"])
        self.store.unlink("manuscript_paper", m["manuscript_id"], req.params["paper_id"])

    def _linked_papers(self, kind, rid):
        return [p for p in (self.store.get("paper", i) for i in self.store.linked(kind, rid)) if p]

    def sync_bibliography(self, req):
        m = self.manuscript(req.params["id"])
        if not m.get("root"):
            raise ApiError(409, "manuscript has no project folder")
        root = self.fs.authorized_root(m["root"])
        papers = self._linked_papers("manuscript_paper", m["manuscript_id"])
        try:
            existing = self.fs.read(root, BIB_FILE)["content"]
        except ApiError as exc:
            if exc.status != 404:
                raise
            existing = ""
        self.fs.write(root, BIB_FILE, biblio.merge_managed(existing, papers))
        return {"manuscript_id": m["manuscript_id"], "rel_path": BIB_FILE, "entries": len(papers)}

    def manuscript_evidence(self, req):
        m = self.manuscript(req.params["id"])
        out = []
        for p in self._linked_papers("manuscript_paper", m["manuscript_id"]):
            ev = self.find_evidence(m["title"], 3, [p["paper_id"]])
            out.append({"paper": {k: p.get(k) for k in ("paper_id", "title", "year", "citekey")},
                        "top_evidence": [{"text": e["text"], "page_no": e["page_no"]} for e in ev]})
        return {"manuscript_id": m["manuscript_id"], "papers": out}

    def _ask(self, body, paper_ids):
        question = body.get("question") or body.get("query") or body.get("prompt") or ""
        if not isinstance(question, str) or not question.strip():
            raise ApiError(422, "field 'question' is required")
        ev = self.find_evidence(question, optional(body, "top_k", int, 5), paper_ids)
        answer = (f"{len(ev)} passage(s) share words with the question." if ev
                  else "No indexed passage shares words with the question.")
        return {"question": question, "answer": answer, "evidence": ev}

    def manuscript_ask(self, req):
        m = self.manuscript(req.params["id"])
        return self._ask(req.obj(), self.store.linked("manuscript_paper", m["manuscript_id"]))

    # reviews

    REVIEW_FIELDS = {"title": str, "venue_id": str, "venue_name": str, "status": str, "due_date": str, "notes": str}

    def review(self, rid):
        return found(self.store.get("review", rid), "review", rid)

    def create_review(self, req):
        body = req.obj()
        title = require(body, "title")
        if not title.strip():
            raise ApiError(422, "title must not be blank")
        rid = new_id("rev")
        r = {"review_id": rid, "title": title, "venue_id": None, "venue_name": None, "status": "todo",
             "due_date": None, "notes": None, "created_at": now_iso()}
        self._patch(r, {k: v for k, v in body.items() if k != "title"}, self.REVIEW_FIELDS)
        return self.store.put("review", rid, r)

    def update_review(self, req):
        with self._lock:
            r = self.review(req.params["id"])
            return self.store.put("review", r["review_id"], self._patch(r, req.obj(), self.REVIEW_FIELDS))

    def delete_review(self, req):
        rid = req.params["id"]
        found(self.store.delete("review", rid), "review", rid)
        self.store.unlink("review_paper", rid)

    def review_papers(self, req):
        r = self.review(req.params["id"])
        return {"review_id": r["review_id"], "papers": self._linked_papers("review_paper", r["review_id"])}

    def review_import_paper(self, req):
        r = self.review(req.params["id"])
        # Confined exactly as library imports: the page stores the user's pick first.
        reply = self.import_pdf(req, title=optional(req.obj(), "title", str))
        self.store.link("review_paper", r["review_id"], reply["paper"]["paper_id"])
        return {**reply, "review_id": r["review_id"]}

    def review_detach_paper(self, req):
        r = self.review(req.params["id"])
        self.store.unlink("review_paper", r["review_id"], req.params["paper_id"])

    def review_ask(self, req):
        r = self.review(req.params["id"])
        return self._ask(req.obj(), self.store.linked("review_paper", r["review_id"]))


def _same_root(a, b):
    if not isinstance(a, str) or not a:
        return False
    return a == b or os.path.realpath(a) == os.path.realpath(b)
