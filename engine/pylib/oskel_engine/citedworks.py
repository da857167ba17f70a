"""The works a paper cites, read from the numbered reference list at the end of its PDF.

Entries look like "[3] A. Author and B. Author. The title. Venue, 12:1-9, 2020. doi: 10.x/y."
(the numbered styles BibTeX ships); each is split into authors, title, venue, year and DOI."""

import re

from . import biblio, pdf

HEADING_RE = re.compile(r"^\s*(\d+\s*)?(references|bibliography|works cited)\s*$", re.I)
LABEL_RE = re.compile(r"^(?:\[(\d+)\]|(\d+)\.)\s")
DOI_FIELD_RE = re.compile(r"\s*(?:doi:\s*|https?://(?:dx\.)?doi\.org/)(10\.\d{4,9}/\S+?)\.?(?=\s|$)", re.I)
URL_RE = re.compile(r"\s*(?:URL\s*)?https?://\S+", re.I)
# A sentence ends at ". ", "? " or "! " unless the period closes a single-letter initial ("A. Smith").
SENTENCE_END_RE = re.compile(r"(?<!\b[A-Z])[.?!](?=\s|$)")
MAX_ENTRY = 600


def before_references(text):
    """The text before the first References/Bibliography heading (all of it without one): the
    part of a page that speaks of the document itself."""
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if HEADING_RE.match(line):
            return "\n".join(lines[:i])
    return text


def reference_entries(text):
    """Entries of the last References/Bibliography section, one per numbered or bracketed item."""
    lines = text.split("\n")
    start = None
    for i, line in enumerate(lines):
        if HEADING_RE.match(line):
            start = i + 1
    if start is None:
        return []
    entries, cur = [], ""
    for line in lines[start:]:
        line = line.strip()
        if not line or line.isdigit():  # blank lines and page numbers
            continue
        label = LABEL_RE.match(line)
        # Labels count up from 1, so a line that starts with "2020. doi: ..." continues its entry.
        if label and int(label.group(1) or label.group(2)) == len(entries) + (2 if cur else 1):
            if cur:
                entries.append(cur)
            cur = ""
        if cur.endswith("-") and line[:1].islower() and cur[-2:-1].isalpha():
            cur = cur[:-1] + line  # a word hyphenated at the line's end
        else:
            cur = f"{cur} {line}".strip()
    if cur:
        entries.append(cur)
    return [LABEL_RE.sub("", e, count=1).strip()[:MAX_ENTRY] for e in entries]


def _tidy(text):
    text = re.sub(r"\s+([,.;:])", r"\1", text)  # "Conference ," as pdfTeX spaces it
    text = text.replace("{", "-")  # the en dash in pdfTeX's text fonts
    return re.sub(r"\s+", " ", text).strip(" .,;")


def _split_sentence(text):
    m = SENTENCE_END_RE.search(text)
    if not m:
        return text, ""
    end = m.end() if text[m.start()] in "?!" else m.start()
    return text[:end], text[m.end():]


def _authors(text):
    names = re.split(r",\s*and\s+|\s+and\s+|,\s*", text)
    return [n.strip() for n in names if n.strip() and n.strip().lower() != "others"]


def parse_entry(entry):
    """{title, authors, venue, year, doi} of one reference entry; fields it cannot find are None."""
    doi = None
    m = DOI_FIELD_RE.search(entry) or biblio.DOI_RE.search(entry)
    if m:
        doi = biblio.clean_doi(m.group(1) if m.re is DOI_FIELD_RE else m.group(0))
        entry = entry[: m.start()] + entry[m.end():]
    entry = URL_RE.sub("", entry)
    head, rest = _split_sentence(entry)
    title, rest = _split_sentence(rest.strip())
    if not _tidy(title) or biblio.YEAR_RE.fullmatch(_tidy(title)):
        # Only one sentence before the year: the entry starts with its title.
        head, title, rest = "", head, rest or title
    rest = re.sub(r"^In\s+", "", rest.strip())
    years = biblio.YEAR_RE.findall(rest) or biblio.YEAR_RE.findall(entry)
    venue = _tidy(re.split(r",|\d+\s*[:(]", rest, maxsplit=1)[0]) if rest else ""
    return {
        "title": _tidy(title) or None,
        "authors": _authors(_tidy(head)) if head else [],
        "venue": venue if venue and not biblio.YEAR_RE.fullmatch(venue) else None,
        "year": int(years[-1]) if years else None,
        "doi": doi,
    }


def works_from_pages(paper_id, pages):
    """The cited-work records of a paper whose page texts are `pages`."""
    works = []
    for pos, entry in enumerate(reference_entries("\n".join(pages)), start=1):
        fields = parse_entry(entry)
        works.append({"citing_paper_id": paper_id, "position": pos, "openalex_id": None, **fields,
                      "cited_by_count": None})
    return works


def pages_of(doc):
    return [doc.page_text(i) for i in range(len(doc.pages))]


def works_from_file(paper_id, path):
    """Works cited by the PDF at `path`; None when the file cannot be read as a PDF."""
    try:
        return works_from_pages(paper_id, pages_of(pdf.read_pdf(path)))
    except (OSError, pdf.PdfError):
        return None


def remember(store, paper_id, works):
    store.put("cited_works", paper_id, {"paper_id": paper_id, "works": works})


def stored(store, paper_id):
    return (store.get("cited_works", paper_id) or {"works": []})["works"]


# Above this many papers in a scope, one pass over every stored list beats a look-up per paper.
_SCAN_ABOVE = 2000


def _cited_lists(store, wanted):
    if wanted is None or len(wanted) > _SCAN_ABOVE:
        for pid, record in store.each("cited_works"):
            if wanted is None or pid in wanted:
                yield pid, record["works"]
    else:
        for pid in wanted:
            yield pid, stored(store, pid)


def common(store, papers, paper_ids, min_count, in_library):
    """Works cited by at least `min_count` of the papers (`paper_ids`, or all when None), the most
    cited first. A work is known by its DOI, else by its normalised title; `papers` maps the
    library's ids to their records; `in_library(work)` tells whether the library holds it."""
    wanted = None if paper_ids is None else {i for i in paper_ids if isinstance(i, str) and i in papers}
    groups = {}
    for pid, works in _cited_lists(store, wanted):
        if pid not in papers:
            continue
        for w in works:
            doi = (w.get("doi") or "").lower()
            key = doi or biblio.norm_title(w.get("title"))
            if not key:
                continue
            g = groups.get(key)
            if g is None:
                groups[key] = g = (w, [], set())
            if pid not in g[2]:
                g[1].append(pid)
                g[2].add(pid)
    out = []
    for key, (w, citing, _) in groups.items():
        if len(citing) < min_count:
            continue
        out.append({
            "key": key,
            "title": w.get("title"),
            "authors": w.get("authors") or [],
            "year": w.get("year"),
            "venue": w.get("venue"),
            "doi": w.get("doi"),
            "openalex_id": w.get("openalex_id"),
            "cited_by_count": w.get("cited_by_count"),
            "citing_paper_ids": citing,
            "citing_paper_titles": [papers[i].get("title") for i in citing],
            "in_local_library": in_library(w),
        })
    out.sort(key=lambda c: (-len(c["citing_paper_ids"]), c["title"] or ""))
    return out
