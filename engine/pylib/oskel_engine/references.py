"""Paper records: the duplicate index, adding, importing and exporting references, the works
they cite, and the user's own annotations on them. Part of Library (see library.py)."""

import hashlib
import os
import re

from . import biblio, citedworks, pdf
from .errors import ApiError, found, optional, require
from .store import new_id, now_iso


def identity(entry):
    """What tells one work from another when it has no DOI: its normalised title, its year and
    its first author's surname (a missing year or author is part of the identity too)."""
    title = biblio.norm_title(entry.get("title"))
    return (title, entry.get("year") or None, biblio.surname_key(entry.get("authors"))) if title else None


LOCATOR = ("volume", "number", "pages")


def _placed_apart(a, b):
    """Both say where they appeared (volume, issue, pages) and the places differ: a column that
    runs in every issue under one title and one author is a new work each time."""
    return any(a.get(k) and b.get(k) and str(a[k]).strip() != str(b[k]).strip() for k in LOCATOR)


class PaperIndex:
    """Hashed look-ups over a list of papers: DOI, identity, PDF content and the citekeys taken."""

    def __init__(self, papers):
        self.by_doi, self.by_identity, self.by_sha, self.citekeys = {}, {}, {}, set()
        for p in papers:
            self.add(p)

    def add(self, paper):
        doi = (paper.get("doi") or "").lower()
        if doi:
            self.by_doi.setdefault(doi, paper)
        key = identity(paper)
        if key:
            self.by_identity.setdefault(key, []).append(paper)
        if paper.get("pdf_sha256"):
            self.by_sha.setdefault(paper["pdf_sha256"], paper)
        if paper.get("citekey"):
            self.citekeys.add(paper["citekey"])

    def duplicate(self, entry):
        """The paper that is the same work: the same DOI; or the same PDF file; or, unless both
        have DOIs that differ, the same title, year and first author. A shared citekey, or a
        shared title alone, is not the same work."""
        doi = (entry.get("doi") or "").lower()
        if doi and doi in self.by_doi:
            return self.by_doi[doi]
        if entry.get("pdf_sha256") and entry["pdf_sha256"] in self.by_sha:
            return self.by_sha[entry["pdf_sha256"]]
        for p in self.by_identity.get(identity(entry), ()):
            other = (p.get("doi") or "").lower()
            if not (doi and other and doi != other) and not _placed_apart(entry, p):
                return p
        return None

    def unique_citekey(self, base):
        key, n = base, 0
        while key in self.citekeys:
            n += 1
            key = base + chr(ord("a") + (n - 1) % 26) * ((n - 1) // 26 + 1)
        return key


def pdf_entry(doc, stem, title=None):
    """Title, DOI and year of a PDF from what speaks of the document itself: its metadata, then
    its first page up to a References heading. A DOI in the reference list is a cited work's."""
    first = citedworks.before_references(doc.page_text(0)) if doc.pages else ""
    lines = [ln for ln in first.split("\n") if len(ln.strip()) >= 8 and not ln.strip().isdigit()]
    entry = {"title": title or doc.info_title() or (lines[0].strip() if lines else stem)}
    meta = doc.xmp_doi() or next((m.group(0) for m in (biblio.DOI_RE.search(doc.info_field(k) or "")
                                                        for k in ("doi", "Subject", "Keywords")) if m), None)
    doi = meta or (m.group(0) if (m := biblio.DOI_RE.search(first)) else None)
    if doi:
        entry["doi"] = biblio.clean_doi(doi)
    year = biblio.YEAR_RE.search(first)
    if year:
        entry["year"] = int(year.group(1))
    return entry


def duplicate_reason(entry, paper):
    """Why `entry` is taken for `paper`, in the user's words."""
    title = paper.get("title") or paper["paper_id"]
    if entry.get("doi") and (paper.get("doi") or "").lower() == entry["doi"].lower():
        return f"same DOI {entry['doi']} as “{title}”"
    if entry.get("pdf_sha256") and entry["pdf_sha256"] == paper.get("pdf_sha256"):
        return f"same file as “{title}”"
    return f"same title, year and first author as “{title}”"


class References:
    """Library's paper records and reference routes; the Library gives store and lock."""

    # paper records

    def paper(self, pid):
        return found(self.store.get("paper", pid), "paper", pid)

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
            **{k: entry.get(k) for k in LOCATOR if entry.get(k)},
            # The kind a .bib gave it, written back when the paper is exported or cited.
            **({"entry_type": entry["entry_type"]} if source == "bibtex" and entry.get("entry_type") else {}),
            **({"venue_field": entry["venue_field"]} if source == "bibtex" and entry.get("venue_field") else {}),
            **({"pdf_sha256": entry["pdf_sha256"]} if entry.get("pdf_sha256") else {}),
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
        """Every parsed entry is added, or named in `duplicate_entries` (a paper the library
        already held), in `repeat_entries` (an earlier entry of the same file, added by this
        import) or in `skipped_entries` (with the reason), so added + duplicates + repeats +
        skipped is the number of entries the file holds."""
        body = req.obj()
        content = require(body, "content")
        fmt = optional(body, "format", str, "auto")
        if fmt not in ("bibtex", "ris", "auto"):
            raise ApiError(422, f"unknown format: {fmt}")
        if fmt == "auto":
            fmt = biblio.detect_format(content)
        entries = {"bibtex": biblio.parse_bibtex, "ris": biblio.parse_ris, "plain": biblio.parse_plain}[fmt](content)
        skipped, duplicates, repeats = [], [], []
        with self._lock:
            index = self.index()
            fresh, fresh_ids = [], set()
            for n, e in enumerate(entries, start=1):
                if not (e.get("title") or e.get("doi")):
                    reason = "no title or DOI"
                    if e.get("problems"):
                        reason += " (" + "; ".join(e["problems"]) + ")"
                    skipped.append({"citekey": e.get("citekey"), "line": e.get("line"), "position": n, "reason": reason})
                    continue
                if not e.get("title"):
                    e["title"] = e["doi"]
                dup = index.duplicate(e)
                if dup:
                    # A repeat inside the file is not a paper the library already had.
                    (repeats if dup["paper_id"] in fresh_ids else duplicates).append(
                        {"citekey": e.get("citekey"), "line": e.get("line"), "position": n, "title": e["title"],
                         "paper_id": dup["paper_id"]})
                    continue
                fresh.append(self.new_paper(e, fmt, index))
                fresh_ids.add(fresh[-1]["paper_id"])
            self.store.put_many("paper", [(p["paper_id"], p) for p in fresh])
        return {"added": len(fresh), "imported": [{"paper": p} for p in fresh], "skipped": len(skipped),
                "duplicates": len(duplicates), "repeats": len(repeats), "skipped_entries": skipped,
                "duplicate_entries": duplicates, "repeat_entries": repeats,
                "format": fmt, "parsed": len(entries)}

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
        """A paper for the PDF at `file_path`. Imports read only files in the PDF store or an
        opened folder (the page copies the user's pick into the store first), and may name the
        new paper's id (the store folder it was copied to). A file that repeats a paper comes
        back with `already_in_library` and the `reason`."""
        body = req.obj()
        path = require(body, "file_path")
        pid = optional(body, "paper_id", str)
        if pid is not None and not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9_.-]{0,127}", pid):
            raise ApiError(422, f"not a paper id: {pid}")
        try:
            raw, path = self.fs.read_authorized_file(path)
        except OSError as exc:
            raise ApiError(422, f"cannot read PDF: {exc}")
        try:
            doc = pdf.PdfDocument(raw)
        except pdf.PdfError as exc:
            raise ApiError(422, f"cannot read PDF: {exc}")
        entry = pdf_entry(doc, os.path.splitext(os.path.basename(path))[0], title)
        entry["pdf_sha256"] = hashlib.sha256(raw).hexdigest()
        with self._lock:
            if pid and self.store.get("paper", pid):
                raise ApiError(409, f"paper id already taken: {pid}")
            dup = self.find_duplicate(entry)
            if dup:
                return {"paper": dup, "already_in_library": True, "reason": duplicate_reason(entry, dup)}
            paper = self.add_paper(entry, "pdf", pid)
        paper["page_count"] = len(doc.pages)
        self.store.put("paper", paper["paper_id"], paper)
        # The reference list is read now, so common citations know a fresh import before indexing ends.
        citedworks.remember(self.store, paper["paper_id"], citedworks.works_from_pages(paper["paper_id"], citedworks.pages_of(doc)))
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
        works = None
        for f in self.files_of(pid)[:1]:
            texts = self.store.get("file_text", f["file_id"])
            if texts and texts["pages"]:
                works = citedworks.works_from_pages(pid, texts["pages"])
            else:
                works = citedworks.works_from_file(pid, f["path"])
        if works is None:
            # Nothing to read again (no PDF, or an unreadable one): what the import found stands.
            return {"references": citedworks.stored(self.store, pid)}
        citedworks.remember(self.store, pid, works)
        return {"references": works}

    def citations_of(self, req):
        pid = req.params["id"]
        self.paper(pid)
        return {"references": citedworks.stored(self.store, pid)}

    def delete_reference(self, req):
        with self._lock:
            if not self.remove_paper(req.params["id"]):
                raise ApiError(404, f"paper not found: {req.params['id']}")

    # citations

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
        papers = {p["paper_id"]: p for p in self.store.list("paper")}
        index = None

        def in_library(work):
            nonlocal index
            index = index or PaperIndex(papers.values())  # built only when some work is shared
            return index.duplicate({"doi": work.get("doi"), "title": work.get("title"), "year": work.get("year"),
                                    "authors": work.get("authors")}) is not None

        citations = citedworks.common(self.store, papers, optional(body, "paper_ids", list),
                                      optional(body, "min_count", int, 2), in_library)
        return {"citations": citations}

    def citation_metadata(self, req):
        key = req.params["key"]
        p = self.store.get("paper", key) or next((x for x in self.store.list("paper") if x.get("citekey") == key), None)
        if p is None:
            raise ApiError(404, f"paper not found: {key}")
        base = biblio.citekey_base(p.get("authors"), p.get("year"), p.get("title"))
        cands = [c for c in dict.fromkeys([p.get("citekey"), base, base.rstrip("abcdefghijklmnopqrstuvwxyz")]) if c]
        return {"paper_id": p["paper_id"], "citekey_candidates": cands, "doi": p.get("doi")}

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
            a = found(self.store.get("user_annotation", req.params["id"]), "annotation", req.params["id"])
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
        found(self.store.delete("user_annotation", req.params["id"]), "annotation", req.params["id"])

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
