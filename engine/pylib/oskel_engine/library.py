"""Records the front end keeps in the engine: references, files, manuscripts, reviews,
annotations, venues, jobs; with lexical retrieval over the indexed PDF pages."""

import os
import re
import threading

from . import biblio, pdf
from .errors import ApiError, optional, require
from .store import new_id, now_iso
from .venues import SEED_VENUES

DATE_RE = re.compile(r"^\d{4}-\d{2}-\d{2}$")
BIB_FILE = "references.bib"
PROJECT_TEXT_EXT = (".tex", ".bib", ".md", ".txt", ".sty", ".cls", ".bst")


def register(router, ctx):
    Library(ctx).register(router)


class PaperIndex:
    """Hashed look-ups over a list of papers: DOI, normalised title and the citekeys taken."""

    def __init__(self, papers):
        self.by_doi, self.by_title, self.citekeys = {}, {}, set()
        for p in papers:
            self.add(p)

    def add(self, paper):
        doi = (paper.get("doi") or "").lower()
        if doi:
            self.by_doi.setdefault(doi, paper)
        title = biblio.norm_title(paper.get("title"))
        if title:
            self.by_title.setdefault(title, []).append(paper)
        if paper.get("citekey"):
            self.citekeys.add(paper["citekey"])

    def duplicate(self, entry):
        """Same DOI; or same title, unless the years or the DOIs differ (both present)."""
        doi = (entry.get("doi") or "").lower()
        if doi and doi in self.by_doi:
            return self.by_doi[doi]
        year = entry.get("year")
        for p in self.by_title.get(biblio.norm_title(entry.get("title")), ()):
            other = (p.get("doi") or "").lower()
            if doi and other and doi != other:
                continue
            if not year or not p.get("year") or year == p.get("year"):
                return p
        return None

    def unique_citekey(self, base):
        key, n = base, 0
        while key in self.citekeys:
            n += 1
            key = base + chr(ord("a") + (n - 1) % 26) * ((n - 1) // 26 + 1)
        return key


class Library:
    def __init__(self, ctx):
        self.store = ctx.store
        self.fs = ctx.fs
        self._lock = threading.Lock()  # guards read-modify-write of records and citekey choice
        self._fail_stale_jobs()

    def _fail_stale_jobs(self):
        # A job still "running" in the store belonged to an earlier process: nothing will finish it.
        for job in self.store.list("job"):
            if job.get("status") not in ("completed", "failed", "cancelled"):
                self._finish(job, "failed", "Indexing interrupted: the engine restarted")

    # -- helpers ------------------------------------------------------------

    def paper(self, pid):
        p = self.store.get("paper", pid)
        if p is None:
            raise ApiError(404, f"paper not found: {pid}")
        return p

    def files_of(self, pid):
        return [f for f in (self.store.get("file", fid) for fid in self.store.linked("paper_file", pid)) if f]

    def index(self):
        return PaperIndex(self.store.list("paper"))

    def find_duplicate(self, entry, index=None):
        """The paper `entry` repeats, looked up in `index` (all papers when none is given)."""
        return (index or self.index()).duplicate(entry)

    def new_paper(self, entry, source, index, paper_id=None):
        """A record from parsed fields, not yet stored; the caller checked for duplicates.
        `index` gets the new paper, so a run of additions sees its own citekeys."""
        pid = paper_id or new_id("paper")
        authors = [a for a in (entry.get("authors") or []) if isinstance(a, str) and a.strip()]
        citekey = entry.get("citekey") or biblio.citekey_base(authors, entry.get("year"), entry.get("title"))
        paper = {
            "paper_id": pid,
            "title": entry.get("title") or "",
            "authors": authors,
            "year": entry.get("year"),
            "venue": entry.get("venue"),
            "doi": biblio.clean_doi(entry.get("doi")),
            "abstract": entry.get("abstract"),
            "citekey": index.unique_citekey(citekey),
            "pdf_status": "missing",
            "index_status": None,
            "cited_by_count": None,
            "open_access_url": None,
            "source": source,
            "created_at": now_iso(),
        }
        index.add(paper)
        return paper

    def add_paper(self, entry, source, paper_id=None):
        paper = self.new_paper(entry, source, self.index(), paper_id)
        return self.store.put("paper", paper["paper_id"], paper)

    def remove_paper(self, pid):
        for f in self.files_of(pid):
            self.store.delete("file", f["file_id"])
            self.store.delete("file_text", f["file_id"])
        self.store.unlink("paper_file", pid)
        self.store.delete("cited_works", pid)
        for kind in ("manuscript_paper", "review_paper"):
            self.store.unlink_b(kind, pid)
        for a in self.store.list("user_annotation"):
            if a["paper_id"] == pid:
                self.store.delete("user_annotation", a["annotation_id"])
        return self.store.delete("paper", pid)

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

    # -- routes -------------------------------------------------------------

    def register(self, r):
        s = self

        r.add("GET", "/v1/references", lambda req: {"references": s.store.list("paper", newest_first=True)})
        r.add("POST", "/v1/references/search", s.search_references)
        r.add("GET", "/v1/references/{id}", s.get_reference)
        r.add("POST", "/v1/references", s.add_reference)
        r.add("POST", "/v1/references/import", s.import_references)
        r.add("POST", "/v1/references/by-doi", s.add_by_doi)
        r.add("POST", "/v1/references/import-pdf", s.import_pdf)
        r.add("POST", "/v1/references/export", s.export_references)
        r.add("POST", "/v1/references/{id}/citations/fetch", s.fetch_citations)
        r.add("GET", "/v1/references/{id}/citations", s.citations_of)
        r.add("DELETE", "/v1/references/{id}", s.delete_reference)

        r.add("POST", "/v1/search", s.search)
        r.add("POST", "/v1/venues/search", s.venue_search)
        r.add("GET", "/v1/venues/facets", s.venue_facets)
        r.add("GET", "/v1/venues/{id}", s.venue_get)
        r.add("POST", "/v1/citations/suggest", s.suggest)
        r.add("POST", "/v1/citations/common", s.common_citations)
        r.add("GET", "/v1/citations/metadata/{key}", s.citation_metadata)
        r.add("POST", "/v1/evidence/find", s.evidence)
        r.add("POST", "/v1/translations/text", s.translate_text)

        r.add("GET", "/v1/manuscripts", lambda req: {"manuscripts": s.store.list("manuscript", newest_first=True)})
        r.add("POST", "/v1/manuscripts", s.create_manuscript)
        r.add("PATCH", "/v1/manuscripts/{id}", s.update_manuscript)
        r.add("DELETE", "/v1/manuscripts/{id}", s.delete_manuscript)
        r.add("POST", "/v1/manuscripts/{id}/papers", s.link_paper)
        r.add("DELETE", "/v1/manuscripts/{id}/papers/{paper_id}", s.unlink_paper)
        r.add("POST", "/v1/manuscripts/{id}/bibliography/sync", s.sync_bibliography)
        r.add("GET", "/v1/manuscripts/{id}/evidence", s.manuscript_evidence)
        r.add("POST", "/v1/manuscripts/{id}/ask", s.manuscript_ask)
        r.add("GET", "/v1/manuscripts/{id}/annotations", s.manuscript_proposals)

        r.add("GET", "/v1/reviews", lambda req: {"reviews": s.store.list("review", newest_first=True)})
        r.add("POST", "/v1/reviews", s.create_review)
        r.add("PATCH", "/v1/reviews/{id}", s.update_review)
        r.add("DELETE", "/v1/reviews/{id}", s.delete_review)
        r.add("GET", "/v1/reviews/{id}/papers", s.review_papers)
        r.add("POST", "/v1/reviews/{id}/papers", s.review_import_paper)
        r.add("DELETE", "/v1/reviews/{id}/papers/{paper_id}", s.review_detach_paper)
        r.add("POST", "/v1/reviews/{id}/ask", s.review_ask)

        r.add("GET", "/v1/files/{file_id}/page/{page}", s.page_image)

        r.add("POST", "/v1/papers/{paper_id}/user-annotations", s.create_annotation)
        r.add("GET", "/v1/papers/{paper_id}/user-annotations", s.paper_annotations)
        r.add("PATCH", "/v1/user-annotations/{id}", s.update_annotation)
        r.add("DELETE", "/v1/user-annotations/{id}", s.delete_annotation)
        r.add("POST", "/v1/user-annotations/search", s.search_annotations)

        r.add("GET", "/v1/papers/{paper_id}/annotations", s.paper_proposals)
        r.add("POST", "/v1/annotations/proposals", s.generate_proposals)
        r.add("PATCH", "/v1/annotations/proposals/{id}", s.set_proposal_state)

        r.add("POST", "/v1/retrieval/feedback", s.record_feedback)
        r.add("POST", "/v1/retrieval/evaluation-cases", s.upsert_case)
        r.add("GET", "/v1/retrieval/evaluation-cases", lambda req: {"cases": s.store.list("eval_case")})
        r.add("POST", "/v1/retrieval/evaluate", s.evaluate)
        r.add("GET", "/v1/overlays/groups", lambda req: {"groups": []})

        r.add("POST", "/v1/index/project", s.index_project)
        r.add("POST", "/v1/index/paper", s.index_paper)
        r.add("GET", "/v1/jobs/{id}", s.get_job)
        r.add("POST", "/v1/admin/reset", s.reset)

    # references

    def search_references(self, req):
        body = req.obj()
        q = biblio.words(require(body, "query"))
        top_k = optional(body, "top_k", int, 20)
        out = []
        for p in self.store.list("paper"):
            score, _ = biblio.overlap(q, f"{p.get('title')} {' '.join(p.get('authors') or [])} {p.get('abstract') or ''}")
            if score > 0:
                out.append({"paper": p, "score": round(score, 4), "in_library": True})
        out.sort(key=lambda c: -c["score"])
        return {"candidates": out[:top_k]}

    def get_reference(self, req):
        pid = req.params["id"]
        return {"paper": self.paper(pid), "files": self.files_of(pid)}

    def add_reference(self, req):
        body = req.obj()
        title = require(body, "title")
        if not title.strip():
            raise ApiError(422, "title must not be blank")
        authors = optional(body, "authors", list, [])
        entry = {
            "title": title,
            "authors": [a for a in authors if isinstance(a, str)],
            "year": optional(body, "year", int),
            "venue": optional(body, "venue", str),
            "doi": optional(body, "doi", str),
            "abstract": optional(body, "abstract", str),
        }
        pid = optional(body, "paper_id", str)
        with self._lock:
            existing = self.store.get("paper", pid) if pid else None
            if existing:
                for k, v in entry.items():
                    if v not in (None, [], ""):
                        existing[k] = biblio.clean_doi(v) if k == "doi" else v
                return {"paper": self.store.put("paper", pid, existing)}
            # A new id (a cited work being saved, say) still must not repeat a paper.
            dup = self.find_duplicate(entry)
            if dup:
                return {"paper": dup, "already_in_library": True}
            return {"paper": self.add_paper(entry, "manual", pid)}

    def import_references(self, req):
        body = req.obj()
        content = require(body, "content")
        fmt = optional(body, "format", str, "auto")
        if fmt not in ("bibtex", "ris", "auto"):
            raise ApiError(422, f"unknown format: {fmt}")
        if fmt == "auto":
            fmt = biblio.detect_format(content)
        entries = {"bibtex": biblio.parse_bibtex, "ris": biblio.parse_ris, "plain": biblio.parse_plain}[fmt](content)
        added, imported, skipped, duplicates = 0, [], 0, 0
        with self._lock:
            index = self.index()
            fresh = []
            for e in entries:
                if not (e.get("title") or e.get("doi")):
                    skipped += 1
                    continue
                if not e.get("title"):
                    e["title"] = e["doi"]
                if index.duplicate(e):
                    duplicates += 1
                    continue
                fresh.append(self.new_paper(e, fmt, index))
            self.store.put_many("paper", [(p["paper_id"], p) for p in fresh])
            imported = [{"paper": p} for p in fresh]
            added = len(fresh)
        return {"added": added, "imported": imported, "skipped": skipped, "duplicates": duplicates, "format": fmt,
                "parsed": len(entries)}

    def add_by_doi(self, req):
        doi = biblio.clean_doi(require(req.obj(), "doi"))
        if not doi or not biblio.DOI_RE.fullmatch(doi):
            raise ApiError(422, f"not a DOI: {req.obj().get('doi')}")
        with self._lock:
            dup = self.find_duplicate({"doi": doi})
            if dup:
                return {"paper": dup, "already_in_library": True}
            # No catalogue is consulted, so the record holds only what was given.
            return {"paper": self.add_paper({"title": doi, "doi": doi}, "doi"), "already_in_library": False}

    def import_pdf(self, req, title=None):
        path = require(req.obj(), "file_path")
        if not os.path.isabs(path):
            raise ApiError(422, f"file path must be absolute: {path}")
        if not os.path.isfile(path):
            raise ApiError(404, f"file not found: {path}")
        try:
            doc = pdf.read_pdf(path)
        except (OSError, pdf.PdfError) as exc:
            raise ApiError(422, f"cannot read PDF: {exc}")
        first = doc.page_text(0) if doc.pages else ""
        lines = [ln for ln in first.split("\n") if len(ln.strip()) >= 8 and not ln.strip().isdigit()]
        stem = os.path.splitext(os.path.basename(path))[0]
        entry = {"title": title or doc.info_title() or (lines[0].strip() if lines else stem)}
        doi = biblio.DOI_RE.search(first)
        if doi:
            entry["doi"] = biblio.clean_doi(doi.group(0))
        year = biblio.YEAR_RE.search(first)
        if year:
            entry["year"] = int(year.group(1))
        with self._lock:
            dup = self.find_duplicate(entry)
            if dup:
                return {"paper": dup, "already_in_library": True}
            paper = self.add_paper(entry, "pdf")
        paper["page_count"] = len(doc.pages)
        self.store.put("paper", paper["paper_id"], paper)
        return {"paper": paper, "already_in_library": False}

    def export_references(self, req):
        body = req.obj()
        fmt = optional(body, "format", str, "bibtex")
        if fmt != "bibtex":
            raise ApiError(422, f"unsupported export format: {fmt}")
        ids = optional(body, "paper_ids", list)
        papers = self.store.list("paper")
        if ids is not None:
            by_id = {p["paper_id"]: p for p in papers}
            papers = [by_id[i] for i in ids if i in by_id]
        return {"format": fmt, "count": len(papers), "content": "\n".join(biblio.to_bibtex(p) for p in papers)}

    def fetch_citations(self, req):
        pid = req.params["id"]
        self.paper(pid)
        works = []
        for f in self.files_of(pid)[:1]:
            texts = self.store.get("file_text", f["file_id"]) or {"pages": []}
            for pos, entry in enumerate(_reference_entries("\n".join(texts["pages"])), start=1):
                doi = biblio.DOI_RE.search(entry)
                year = biblio.YEAR_RE.search(entry)
                works.append(
                    {
                        "citing_paper_id": pid,
                        "position": pos,
                        "openalex_id": None,
                        "doi": biblio.clean_doi(doi.group(0)) if doi else None,
                        "title": entry[:300],
                        "authors": [],
                        "year": int(year.group(1)) if year else None,
                        "venue": None,
                        "cited_by_count": None,
                    }
                )
        self.store.put("cited_works", pid, {"paper_id": pid, "works": works})
        return {"references": works}

    def citations_of(self, req):
        pid = req.params["id"]
        self.paper(pid)
        return {"references": (self.store.get("cited_works", pid) or {"works": []})["works"]}

    def delete_reference(self, req):
        with self._lock:
            if not self.remove_paper(req.params["id"]):
                raise ApiError(404, f"paper not found: {req.params['id']}")

    # retrieval

    def search(self, req):
        body = req.obj()
        hits = self.find_evidence(require(body, "query"), optional(body, "top_k", int, 10))
        return {"hits": [{**h, "score": h["confidence"]} for h in hits]}

    def evidence(self, req):
        body = req.obj()
        return {"evidence": self.find_evidence(require(body, "claim"), optional(body, "top_k", int, 10))}

    def suggest(self, req):
        body = req.obj()
        text = require(body, "manuscript_text")
        top_k = optional(body, "top_k", int, 5)
        cited = set(re.findall(r"[\w:\-.]+", " ".join(re.findall(r"\\cite\w*\{([^}]*)\}", text))))
        q = biblio.words(text)
        out = []
        for p in self.store.list("paper"):
            if p.get("citekey") in cited:
                continue
            score, hit = biblio.overlap(q, f"{p.get('title')} {p.get('abstract') or ''}")
            if score > 0:
                out.append({"paper_id": p["paper_id"], "title": p.get("title"), "citekey": p.get("citekey"),
                            "year": p.get("year"), "score": round(score, 4), "matched_terms": hit,
                            "why": "shares words with the draft: " + ", ".join(hit[:8]),
                            "strength": "strong" if score >= 0.2 else "weak"})
        out.sort(key=lambda c: (-c["score"], c["paper_id"]))
        return {"suggestions": out[:top_k]}

    def common_citations(self, req):
        body = req.obj()
        min_count = optional(body, "min_count", int, 2)
        ids = optional(body, "paper_ids", list)
        papers = {p["paper_id"]: p for p in self.store.list("paper")}
        citing = [i for i in (ids if ids is not None else list(papers)) if i in papers]
        groups = {}
        for pid in citing:
            for w in (self.store.get("cited_works", pid) or {"works": []})["works"]:
                key = (w.get("doi") or "").lower() or biblio.norm_title(w.get("title"))
                if not key:
                    continue
                g = groups.setdefault(key, {"work": w, "citing": []})
                if pid not in g["citing"]:
                    g["citing"].append(pid)
        out = []
        index = PaperIndex(papers.values())
        for key, g in groups.items():
            if len(g["citing"]) < min_count:
                continue
            w = g["work"]
            out.append(
                {
                    "key": key,
                    "title": w.get("title"),
                    "authors": w.get("authors") or [],
                    "year": w.get("year"),
                    "venue": w.get("venue"),
                    "doi": w.get("doi"),
                    "openalex_id": w.get("openalex_id"),
                    "cited_by_count": w.get("cited_by_count"),
                    "citing_paper_ids": g["citing"],
                    "citing_paper_titles": [papers[i].get("title") for i in g["citing"]],
                    "in_local_library": index.duplicate({"doi": w.get("doi"), "title": w.get("title")}) is not None,
                }
            )
        out.sort(key=lambda c: (-len(c["citing_paper_ids"]), c["title"] or ""))
        return {"citations": out}

    def citation_metadata(self, req):
        key = req.params["key"]
        p = self.store.get("paper", key) or next((x for x in self.store.list("paper") if x.get("citekey") == key), None)
        if p is None:
            raise ApiError(404, f"paper not found: {key}")
        base = biblio.citekey_base(p.get("authors"), p.get("year"), p.get("title"))
        cands = [c for c in dict.fromkeys([p.get("citekey"), base, base.rstrip("abcdefghijklmnopqrstuvwxyz")]) if c]
        return {"paper_id": p["paper_id"], "citekey_candidates": cands, "doi": p.get("doi")}

    def translate_text(self, req):
        from .translate import translate_text

        body = req.obj()
        text = require(body, "text")
        target = require(body, "target_lang")
        if not target.strip():
            raise ApiError(422, "target_lang must not be blank")
        return {"target_text": translate_text(text, target), "source_lang": optional(body, "source_lang", str, "auto"),
                "target_lang": target}

    # venues

    def _venues(self):
        venues = self.store.list("venue")
        if not venues:
            for v in SEED_VENUES:
                self.store.put("venue", v["venue_id"], v)
            venues = self.store.list("venue")
        return venues

    def venue_search(self, req):
        body = req.obj()
        query = optional(body, "query", str, "")
        top_k = optional(body, "top_k", int, 20)
        fields = [f.lower() for f in optional(body, "fields", list, []) if isinstance(f, str)]
        q = biblio.words(query)
        out = []
        for v in self._venues():
            if fields and not {f.lower() for f in v["fields"]} & set(fields):
                continue
            hay = f"{v['name']} {' '.join(v['fields'])} {v.get('scope') or ''}"
            score, _ = biblio.overlap(q, hay)
            if query.strip() and query.strip().lower() in v["name"].lower():
                score += 1.0
            if not query.strip() or score > 0:
                out.append({"venue": v, "score": round(score, 4), "source": "local"})
        out.sort(key=lambda c: (-c["score"], c["venue"]["name"]))
        return {"candidates": out[:top_k], "external_included": False}

    def venue_get(self, req):
        v = next((x for x in self._venues() if x["venue_id"] == req.params["id"]), None)
        if v is None:
            raise ApiError(404, f"venue not found: {req.params['id']}")
        return v

    def venue_facets(self, req):
        counts = {}
        for v in self._venues():
            for f in v["fields"]:
                counts[f] = counts.get(f, 0) + 1
        return {"facets": [{"field": f, "count": n} for f, n in sorted(counts.items(), key=lambda x: (-x[1], x[0]))]}

    # manuscripts

    MANUSCRIPT_FIELDS = {"title": str, "root": str, "status": str, "venue_id": str, "venue_name": str,
                         "deadline": str, "deadline_source": str, "deadline_source_url": str}

    def manuscript(self, mid):
        m = self.store.get("manuscript", mid)
        if m is None:
            raise ApiError(404, f"manuscript not found: {mid}")
        return m

    def _patch(self, record, patch, allowed):
        for k, v in patch.items():
            if k not in allowed:
                raise ApiError(422, f"unknown field: {k}")
            if v is not None and not isinstance(v, allowed[k]):
                raise ApiError(422, f"field '{k}' must be {allowed[k].__name__}")
            if k in ("deadline", "due_date") and v is not None and not DATE_RE.match(v):
                raise ApiError(422, f"{k} must be YYYY-MM-DD, got {v}")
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
        if not self.store.delete("manuscript", mid):
            raise ApiError(404, f"manuscript not found: {mid}")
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
        r = self.store.get("review", rid)
        if r is None:
            raise ApiError(404, f"review not found: {rid}")
        return r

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
        if not self.store.delete("review", rid):
            raise ApiError(404, f"review not found: {rid}")
        self.store.unlink("review_paper", rid)

    def review_papers(self, req):
        r = self.review(req.params["id"])
        return {"review_id": r["review_id"], "papers": self._linked_papers("review_paper", r["review_id"])}

    def review_import_paper(self, req):
        r = self.review(req.params["id"])
        reply = self.import_pdf(req, title=optional(req.obj(), "title", str))
        self.store.link("review_paper", r["review_id"], reply["paper"]["paper_id"])
        return {**reply, "review_id": r["review_id"]}

    def review_detach_paper(self, req):
        r = self.review(req.params["id"])
        self.store.unlink("review_paper", r["review_id"], req.params["paper_id"])

    def review_ask(self, req):
        r = self.review(req.params["id"])
        return self._ask(req.obj(), self.store.linked("review_paper", r["review_id"]))

    def page_image(self, req):
        raise ApiError(501, "page images are not rendered by this engine")

    # user annotations

    def create_annotation(self, req):
        pid = req.params["paper_id"]
        self.paper(pid)
        body = req.obj()
        page_no = require(body, "page_no", int)
        rects = optional(body, "rects", list, [])
        aid = new_id("ann")
        a = {
            "annotation_id": aid,
            "paper_id": pid,
            "page_no": page_no,
            "rects": [{**rc, "coord_origin": rc.get("coord_origin") or "TOPLEFT"} for rc in rects if isinstance(rc, dict)],
            "quoted_text": optional(body, "quoted_text", str, ""),
            "note_text": optional(body, "note_text", str, ""),
            "color": optional(body, "color", str, "#FDE047"),
            "created_at": now_iso(),
        }
        return self.store.put("user_annotation", aid, a)

    def paper_annotations(self, req):
        pid = req.params["paper_id"]
        items = [a for a in self.store.list("user_annotation") if a["paper_id"] == pid]
        items.sort(key=lambda a: a["page_no"])
        return {"annotations": items}

    def update_annotation(self, req):
        with self._lock:
            a = self.store.get("user_annotation", req.params["id"])
            if a is None:
                raise ApiError(404, f"annotation not found: {req.params['id']}")
            allowed = {"note_text": str, "color": str, "quoted_text": str, "rects": list, "page_no": int}
            for k, v in req.obj().items():
                if k not in allowed:
                    raise ApiError(422, f"unknown field: {k}")
                if not isinstance(v, allowed[k]):
                    raise ApiError(422, f"field '{k}' must be {allowed[k].__name__}")
                a[k] = v
            a["updated_at"] = now_iso()
            return self.store.put("user_annotation", a["annotation_id"], a)

    def delete_annotation(self, req):
        if not self.store.delete("user_annotation", req.params["id"]):
            raise ApiError(404, f"annotation not found: {req.params['id']}")

    def search_annotations(self, req):
        body = req.obj()
        q = biblio.words(optional(body, "query", str, ""))
        pid = optional(body, "paper_id", str)
        out = []
        for a in self.store.list("user_annotation"):
            if pid and a["paper_id"] != pid:
                continue
            if not q or biblio.overlap(q, f"{a['quoted_text']} {a['note_text']}")[0] > 0:
                out.append(a)
        return {"annotations": out}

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
            p = self.store.get("proposal", req.params["id"])
            if p is None:
                raise ApiError(404, f"proposal not found: {req.params['id']}")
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
            for rel, path in self.fs.text_files(root):
                if not rel.lower().endswith(PROJECT_TEXT_EXT):
                    continue
                st = os.stat(path)
                entry = {"rel_path": rel, "size": st.st_size, "mtime_ns": st.st_mtime_ns}
                if force or old.get(rel) != entry:
                    changed += 1
                files.append(entry)
            self.store.put("project_index", root, {"root": root, "files": files, "indexed_at": now_iso()})
            return f"indexed {len(files)} file(s), {changed} changed"

        return self._run(job, work, True)

    def get_job(self, req):
        job = self.store.get("job", req.params["id"])
        if job is None:
            raise ApiError(404, f"job not found: {req.params['id']}")
        return job

    def reset(self, req):
        if req.obj().get("confirm") != "DELETE":
            raise ApiError(400, "reset needs the confirmation word DELETE")
        with self._lock:
            # Authorised folders are the host's grants, not library data: they stay.
            self.store.clear(keep_kinds=("fs_root",))
        return {"reset": True}


def _same_root(a, b):
    if not isinstance(a, str) or not a:
        return False
    return a == b or os.path.realpath(a) == os.path.realpath(b)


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


def _reference_entries(text):
    """Entries of the last References/Bibliography section, one per numbered or bracketed item."""
    lines = text.split("\n")
    start = None
    for i, line in enumerate(lines):
        if re.match(r"^\s*(\d+\s*)?(references|bibliography|works cited)\s*$", line, re.I):
            start = i + 1
    if start is None:
        return []
    entries, cur = [], ""
    for line in lines[start:]:
        line = line.strip()
        if not line:
            continue
        if re.match(r"^(\[\d+\]|\d+\.)\s", line) and cur:
            entries.append(cur)
            cur = ""
        cur = f"{cur} {line}".strip()
    if cur:
        entries.append(cur)
    return [re.sub(r"^(\[\d+\]|\d+\.)\s*", "", e) for e in entries]
