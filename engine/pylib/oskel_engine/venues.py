"""The venue catalogue the stand-in searches: read once at start from a JSON fixture (names,
kinds, subject fields, ISSNs, metrics, deadlines, homepages, scopes and more fields than the
front end shows), optionally grown with generated venues for benchmarks.

A deadline in the fixture is either a date (`deadline`) or a day count from the engine's local
today (`deadline_in_days`), so fixtures stay current."""

import datetime
import json
import os
import re

from . import biblio
from .errors import ApiError, optional

CATALOGUE_FILE = os.path.join(os.path.dirname(__file__), "venue_catalogue.json")
DATE_RE = re.compile(r"^\d{4}-\d{2}-\d{2}$")

_BULK_WORDS = ["Applied", "Computational", "Advances", "Journal", "Letters", "Review", "Systems", "Studies",
               "Methods", "Theory", "Frontiers", "Transactions", "Quarterly", "Reports", "Annals", "Bulletin"]
_BULK_FIELDS = ["Computer Science", "Medicine", "Engineering", "Mathematics", "Physics and Astronomy", "Chemistry",
                "Social Sciences", "Psychology", "Neuroscience", "Materials Science", "Environmental Science",
                "Arts and Humanities", "Economics, Econometrics and Finance", "Earth and Planetary Sciences"]
_BULK_KINDS = ["journal", "journal", "conference", "proceedings", "special_issue"]


def valid_date(text):
    """A YYYY-MM-DD text that names a real calendar day."""
    if not isinstance(text, str) or not DATE_RE.match(text):
        return False
    try:
        datetime.date.fromisoformat(text)
    except ValueError:
        return False
    return True


def _record(raw, today):
    v = dict(raw)
    days = v.pop("deadline_in_days", None)
    if isinstance(days, int):
        v["deadline"] = (today + datetime.timedelta(days=days)).isoformat()
    elif not valid_date(v.get("deadline")):
        v["deadline"] = None
    v.setdefault("fields", [])
    v.setdefault("issns", [])
    v.setdefault("homepage", None)
    v.setdefault("scope", None)
    return v


def bulk_venues(count, today):
    """`count` generated venues, the same for the same count."""
    out = []
    for i in range(count):
        words = [_BULK_WORDS[(i * 7 + k * 3) % len(_BULK_WORDS)] for k in range(3)]
        kind = _BULK_KINDS[i % len(_BULK_KINDS)]
        fields = [_BULK_FIELDS[i % len(_BULK_FIELDS)], _BULK_FIELDS[(i * 5 + 3) % len(_BULK_FIELDS)]]
        v = {"venue_id": f"bulk-{i:05d}", "name": f"{' '.join(words)} {i}", "kind": kind,
             "fields": sorted(set(fields)), "issns": [f"{1000 + i % 9000:04d}-{i % 10000:04d}"],
             "sjr": round(0.1 + (i % 97) / 10, 3), "sjr_quartile": f"Q{1 + i % 4}", "sjr_year": 2024,
             "h_index": 5 + i % 400, "metrics_source": "generated", "scope": f"Generated venue number {i}.",
             "homepage": f"https://venues.example.org/{i}"}
        if i % 3 == 0:
            v["deadline_in_days"] = (i % 120) - 10
        out.append(_record(v, today))
    return out


class VenueCatalogue:
    def __init__(self, venues):
        self.venues = venues
        self.by_id = {v["venue_id"]: v for v in venues}
        # Search text per venue, built once.
        self._hay = {v["venue_id"]: " ".join([v["name"], v.get("acronym") or "", " ".join(v["fields"]),
                                              v.get("scope") or ""]) for v in venues}

    @classmethod
    def load(cls, path=None, bulk=0, today=None):
        today = today or datetime.date.today()
        with open(path or CATALOGUE_FILE, encoding="utf-8") as f:
            raw = json.load(f)
        venues = [_record(v, today) for v in raw.get("venues", []) if isinstance(v, dict) and v.get("venue_id")]
        return cls(venues + bulk_venues(bulk, today))

    @classmethod
    def from_env(cls):
        bulk = os.environ.get("OSKEL_STANDIN_VENUES_BULK", "")
        return cls.load(os.environ.get("OSKEL_STANDIN_VENUES_FILE") or None, int(bulk) if bulk.isdigit() else 0)

    def search(self, body):
        query = optional(body, "query", str, "")
        top_k = optional(body, "top_k", int, 20)
        if top_k < 0:
            raise ApiError(422, "top_k must not be negative")
        fields = {f.lower() for f in optional(body, "fields", list, []) if isinstance(f, str)}
        q = biblio.words(query)
        needle = query.strip().lower()
        out = []
        for v in self.venues:
            if fields and not {f.lower() for f in v["fields"]} & fields:
                continue
            score, _ = biblio.overlap(q, self._hay[v["venue_id"]])
            if needle and (needle in v["name"].lower() or needle == (v.get("acronym") or "").lower()
                           or any(needle == i for i in v["issns"])):
                score += 1.0
            if not needle or score > 0:
                out.append({"venue": v, "score": round(score, 4), "source": "local"})
        out.sort(key=lambda c: (-c["score"], c["venue"]["name"]))
        # The stand-in has no external sources; it says so whatever was asked.
        return {"candidates": out[:top_k], "external_included": False}

    def get(self, vid):
        v = self.by_id.get(vid)
        if v is None:
            raise ApiError(404, f"venue not found: {vid}")
        return v

    def facets(self):
        counts = {}
        for v in self.venues:
            for f in v["fields"]:
                counts[f] = counts.get(f, 0) + 1
        return {"facets": [{"field": f, "count": n} for f, n in sorted(counts.items(), key=lambda x: (-x[1], x[0]))]}
