"""Records the front end keeps in the engine: references, files, manuscripts, reviews,
annotations, venues, jobs; with lexical retrieval over the indexed PDF pages. The Library
joins the units that serve them (references, retrieval, planning) behind one route table."""

import threading

from .errors import ApiError, optional, require
from .planning import Planning
from .references import References
from .retrieval import Retrieval
from .venues import VenueCatalogue


def register(router, ctx):
    Library(ctx).register(router)


class Library(References, Retrieval, Planning):
    """One store, one lock and one venue catalogue shared by the units it joins."""

    def __init__(self, ctx):
        self.store = ctx.store
        self.fs = ctx.fs
        self._lock = threading.Lock()  # guards read-modify-write of records and citekey choice
        self.catalogue = VenueCatalogue.from_env()
        self._fail_stale_jobs()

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

    # -- routes of no unit --------------------------------------------------

    def translate_text(self, req):
        from .translate import translate_text

        body = req.obj()
        text = require(body, "text")
        target = require(body, "target_lang")
        if not target.strip():
            raise ApiError(422, "target_lang must not be blank")
        return {"target_text": translate_text(text, target), "source_lang": optional(body, "source_lang", str, "auto"),
                "target_lang": target}

    def page_image(self, req):
        raise ApiError(501, "page images are not rendered by this engine")

    def reset(self, req):
        if req.obj().get("confirm") != "DELETE":
            raise ApiError(400, "reset needs the confirmation word DELETE")
        with self._lock:
            # Authorised folders are the host's grants, not library data: they stay.
            self.store.clear(keep_kinds=("fs_root",))
        return {"reset": True}
