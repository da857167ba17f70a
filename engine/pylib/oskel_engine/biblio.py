"""BibTeX and RIS in and out, citekeys, and the word overlap the stand-in retrieves with."""

import re
import unicodedata

from . import bibtex

STOPWORDS = set(
    "the and for with that this from are was were been have has had not but can could into onto over under "
    "its their there these those which what when where while who whom why how than then them they our ours "
    "you your his her she him also such via using use used based between about after before more most other "
    "some any each all both few many much very will would should may might must shall does did done being "
    "per within without upon across among".split()
)

def _ascii(text):
    return unicodedata.normalize("NFKD", text).encode("ascii", "ignore").decode()


DOI_RE = re.compile(r"\b10\.\d{4,9}/[^\s\"<>{}]+", re.I)
YEAR_RE = re.compile(r"\b(1[89]\d\d|20\d\d)\b")
# Where a BibTeX entry names its venue, the first present wins.
VENUE_FIELDS = ("journal", "journaltitle", "booktitle", "institution", "school", "publisher")


def words(text):
    return [w for w in re.findall(r"[a-z0-9]+", (text or "").lower()) if len(w) >= 3 and w not in STOPWORDS]


def overlap(query_words, text):
    """Share of the distinct query words present in text, and those words."""
    q = set(query_words)
    if not q:
        return 0.0, []
    hit = sorted(q & set(words(text)))
    return len(hit) / len(q), hit


def clean_doi(doi):
    if not doi:
        return None
    d = doi.strip()
    d = re.sub(r"^(https?://(dx\.)?doi\.org/|doi:)", "", d, flags=re.I).strip().rstrip(".,;")
    return d or None


def norm_title(title):
    """Words of a title without case or accents (letters of any script kept)."""
    folded = "".join(c for c in unicodedata.normalize("NFKD", (title or "").casefold()) if not unicodedata.combining(c))
    return " ".join(re.findall(r"[^\W_]+", folded))


_LINEAGE = {"jr", "sr", "ii", "iii", "iv"}


def surname_key(authors):
    """The first author's last name, folded for comparison: the last word of the first name
    ("First von Last Jr." or "Last, First") that is not a lineage; "" without authors."""
    first = next((a for a in authors or () if isinstance(a, str) and a.strip()), "")
    found = re.findall(r"[a-z0-9]+", _ascii(first.split(",")[0] if "," in first else first).lower())
    while len(found) > 1 and found[-1] in _LINEAGE:
        found.pop()
    return found[-1] if found else ""


def citekey_base(authors, year, title):
    surname = ""
    if authors:
        first = authors[0].strip()
        surname = first.split(",")[0] if "," in first else (first.split() or [""])[-1]
    surname = re.sub(r"[^a-z0-9]", "", _ascii(surname).lower()) or "anon"
    word = next((w for w in words(_ascii(title or "")) if not w.isdigit()), "")
    return f"{surname}{year or ''}{word}"


# -- BibTeX -------------------------------------------------------------------


# Fields a child entry takes from the entry its `crossref` names, when it has none of its own;
# the parent's title is the child's booktitle (a paper in proceedings), never its title.
_NOT_INHERITED = {"title", "crossref", "ids", "key"}


def _inherit(entries):
    by_key = {e["key"].lower(): e for e in reversed(entries) if e["key"]}
    for e in entries:
        parent = by_key.get(e["fields"].get("crossref", "").strip().lower())
        if parent is None or parent is e:
            continue
        f = e["fields"]
        for name, value in parent["fields"].items():
            if name not in _NOT_INHERITED:
                f.setdefault(name, value)
        if "title" in parent["fields"]:
            f.setdefault("booktitle", parent["fields"]["title"])


def parse_bibtex(text):
    """Entries of a BibTeX text as library fields, in file order. Each keeps its "line" and the
    parser's "problems" (a fault part-way through it), so that a report can name it."""
    raw, _, _ = bibtex.parse_document(text)
    _inherit(raw)
    entries = []
    for e in raw:
        f = e["fields"]
        plain = lambda name: bibtex.to_text(f[name]) if name in f else ""  # noqa: E731
        year = YEAR_RE.search(plain("year") or plain("date"))
        entries.append(
            {
                "citekey": e["key"] or None,
                "entry_type": e["type"],
                "title": plain("title") or None,
                "authors": bibtex.split_names(f.get("author") or f.get("editor") or ""),
                "year": int(year.group(1)) if year else None,
                "venue": next((plain(v) for v in VENUE_FIELDS if plain(v)), None),
                "venue_field": next((v for v in VENUE_FIELDS if plain(v)), None),
                "volume": plain("volume") or None,
                "number": plain("number") or plain("issue") or None,
                "pages": plain("pages") or None,
                "doi": clean_doi(plain("doi")),
                "abstract": plain("abstract") or None,
                "url": plain("url") or None,
                "line": e["line"],
                "problems": e["problems"],
            }
        )
    return entries


def parse_ris(text):
    entries, cur = [], None
    for line in text.splitlines():
        m = re.match(r"^([A-Z][A-Z0-9])  -\s?(.*)$", line.rstrip())
        if not m:
            continue
        tag, value = m.group(1), m.group(2).strip()
        if tag == "TY":
            cur = {"entry_type": value.lower(), "authors": [], "title": None, "year": None, "venue": None,
                   "doi": None, "abstract": None, "citekey": None, "url": None}
            continue
        if cur is None:
            continue
        if tag == "ER":
            entries.append(cur)
            cur = None
        elif tag in ("AU", "A1", "A2") and value:
            if "," in value:
                last, first = value.split(",", 1)
                value = f"{first.strip()} {last.strip()}".strip()
            cur["authors"].append(value)
        elif tag in ("TI", "T1") and not cur["title"]:
            cur["title"] = value
        elif tag in ("PY", "Y1", "DA") and not cur["year"]:
            y = YEAR_RE.search(value)
            cur["year"] = int(y.group(1)) if y else None
        elif tag in ("JO", "JF", "T2", "JA", "BT") and not cur["venue"]:
            cur["venue"] = value
        elif tag == "DO":
            cur["doi"] = clean_doi(value)
        elif tag in ("AB", "N2") and not cur["abstract"]:
            cur["abstract"] = value
        elif tag == "UR" and not cur["url"]:
            cur["url"] = value
    if cur is not None:
        entries.append(cur)
    return entries


def parse_plain(text):
    """One reference per non-blank line: its DOI when it has one, its text as the title."""
    out = []
    for line in text.splitlines():
        line = line.strip().lstrip("-*•").strip()
        if not line:
            continue
        doi = DOI_RE.search(line)
        year = YEAR_RE.search(line)
        out.append({"title": line, "authors": [], "year": int(year.group(1)) if year else None, "venue": None,
                    "doi": clean_doi(doi.group(0)) if doi else None, "abstract": None, "citekey": None,
                    "entry_type": "misc", "url": None})
    return out


def detect_format(text):
    if re.search(r"@\s*[a-zA-Z]+\s*[{(]", text):
        return "bibtex"
    if re.search(r"^TY  -", text, re.M):
        return "ris"
    return "plain"


def _names_field(authors):
    # A name holding "and" or a comma is kept whole by a group of its own.
    out = []
    for name in authors or []:
        text = bibtex.escape(name)
        out.append(f"{{{text}}}" if re.search(r"\band\b|,", name, re.I) else text)
    return " and ".join(out)


# The field an imported entry's kind names its venue in (BibTeX's kinds and biblatex's), for
# records that do not say which field it came from.
_VENUE_FIELD = {"article": "journal", "inproceedings": "booktitle", "conference": "booktitle",
                "incollection": "booktitle", "book": "publisher", "proceedings": "publisher",
                "phdthesis": "school", "mastersthesis": "school", "techreport": "institution",
                "mvbook": "publisher", "collection": "publisher", "mvcollection": "publisher",
                "mvproceedings": "publisher", "reference": "publisher", "mvreference": "publisher",
                "manual": "publisher", "inbook": "booktitle", "bookinbook": "booktitle", "suppbook": "booktitle",
                "suppcollection": "booktitle", "inreference": "booktitle", "report": "institution",
                "thesis": "institution"}


def to_bibtex(paper):
    venue = paper.get("venue") or ""
    kind = (paper.get("entry_type") or "").lower()
    recorded = paper.get("venue_field")
    if kind and (recorded in VENUE_FIELDS or kind in _VENUE_FIELD or not venue):
        # An imported entry keeps its kind, and its venue the field it was read from.
        venue_field = recorded if recorded in VENUE_FIELDS else _VENUE_FIELD.get(kind, "publisher")
    else:
        low = venue.lower()
        conference = any(k in low for k in ("conf", "proceedings", "symposium", "workshop"))
        kind = "inproceedings" if conference else "article" if venue else "misc"
        venue_field = "booktitle" if conference else "journal"
    fields = [("title", paper.get("title")), ("year", paper.get("year")), (venue_field, venue or None),
              *((k, paper.get(k)) for k in ("volume", "number", "pages")),
              ("doi", paper.get("doi")), ("abstract", paper.get("abstract"))]
    return bibtex.write_entry(kind, _entry_key(paper), fields, written=[("author", _names_field(paper.get("authors")))])


# -- a manuscript's bibliography file ------------------------------------------

MANAGED_BEGIN = "% Oskel bibliography: begin (rewritten by Oskel from the manuscript's references)"
MANAGED_END = "% Oskel bibliography: end"


def merge_managed(existing, papers):
    """The file with the application's entries in its own block; every other line stays.

    Entries written by hand outside the block win: a paper whose key they define already is
    not written again, so the file never holds one key twice."""
    lines = existing.splitlines(keepends=True)
    begin = next((i for i, ln in enumerate(lines) if ln.rstrip("\r\n") == MANAGED_BEGIN), None)
    end = None
    if begin is not None:
        end = next((i for i in range(begin + 1, len(lines)) if lines[i].rstrip("\r\n") == MANAGED_END), None)
    if begin is None or end is None:
        before, after = existing, ""
    else:
        before, after = "".join(lines[:begin]), "".join(lines[end + 1:])
    hand = {e["key"].lower() for e in bibtex.parse_document(before + "\n" + after)[0]}
    entries = [to_bibtex(p) for p in papers]
    written = [e for p, e in zip(papers, entries) if _entry_key(p).lower() not in hand]
    block = f"{MANAGED_BEGIN}\n\n" + "\n".join(written) + ("\n" if written else "") + f"{MANAGED_END}\n"
    if before and not before.endswith("\n"):
        before += "\n"
    if before.strip():
        before = before.rstrip("\n") + "\n\n"
    return before + block + after


def _entry_key(paper):
    return bibtex.safe_key(paper.get("citekey")) or bibtex.safe_key(paper["paper_id"])
