"""BibTeX and RIS in and out, citekeys, and the word overlap the stand-in retrieves with."""

import re
import unicodedata

STOPWORDS = set(
    "the and for with that this from are was were been have has had not but can could into onto over under "
    "its their there these those which what when where while who whom why how than then them they our ours "
    "you your his her she him also such via using use used based between about after before more most other "
    "some any each all both few many much very will would should may might must shall does did done being "
    "per within without upon across among".split()
)

DOI_RE = re.compile(r"\b10\.\d{4,9}/[^\s\"<>{}]+", re.I)
YEAR_RE = re.compile(r"\b(1[89]\d\d|20\d\d)\b")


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
    return " ".join(re.findall(r"[a-z0-9]+", (title or "").lower()))


def _ascii(text):
    return unicodedata.normalize("NFKD", text).encode("ascii", "ignore").decode()


def citekey_base(authors, year, title):
    surname = ""
    if authors:
        first = authors[0].strip()
        surname = first.split(",")[0] if "," in first else (first.split() or [""])[-1]
    surname = re.sub(r"[^a-z0-9]", "", _ascii(surname).lower()) or "anon"
    word = next((w for w in words(_ascii(title or "")) if not w.isdigit()), "")
    return f"{surname}{year or ''}{word}"


# -- BibTeX -------------------------------------------------------------------

_MONTHS = {m: str(i + 1) for i, m in enumerate("jan feb mar apr may jun jul aug sep oct nov dec".split())}


def _strip_latex(value):
    v = re.sub(r"\\[a-zA-Z]+\s*\{([^{}]*)\}", r"\1", value)
    v = re.sub(r"\\[`'^\"~=.](\{?)([a-zA-Z])\}?", r"\2", v)
    v = v.replace("{", "").replace("}", "").replace("\\&", "&").replace("~", " ")
    return re.sub(r"\s+", " ", v).strip()


def _read_value(text, i):
    """Value starting at text[i]: {…}, "…" or a bare word; returns (value, next index)."""
    while i < len(text) and text[i].isspace():
        i += 1
    if i >= len(text):
        return "", i
    if text[i] == "{":
        depth, j = 0, i
        while j < len(text):
            if text[j] == "{":
                depth += 1
            elif text[j] == "}":
                depth -= 1
                if depth == 0:
                    return text[i + 1:j], j + 1
            j += 1
        return text[i + 1:], len(text)
    if text[i] == '"':
        j = i + 1
        depth = 0
        while j < len(text) and not (text[j] == '"' and depth == 0):
            depth += {"{": 1, "}": -1}.get(text[j], 0)
            j += 1
        return text[i + 1:j], j + 1
    m = re.match(r"[^,}\s#]+", text[i:])
    word = m.group(0) if m else ""
    return _MONTHS.get(word.lower(), word), i + len(word)


def parse_bibtex(text):
    entries = []
    for m in re.finditer(r"@\s*([a-zA-Z]+)\s*[{(]", text):
        kind = m.group(1).lower()
        if kind in ("comment", "preamble", "string"):
            continue
        i = m.end()
        key_m = re.match(r"\s*([^,\s]*)\s*,", text[i:])
        if not key_m:
            continue
        key = key_m.group(1)
        i += key_m.end()
        fields = {}
        while i < len(text):
            fm = re.match(r"\s*([a-zA-Z][\w\-:]*)\s*=", text[i:])
            if not fm:
                break
            name = fm.group(1).lower()
            value, i = _read_value(text, i + fm.end())
            fields[name] = _strip_latex(value)
            sep = re.match(r"\s*,?", text[i:])
            i += sep.end()
            if i < len(text) and text[i] in "})":
                break
        authors = []
        for a in re.split(r"\s+and\s+", fields.get("author", "")):
            a = a.strip()
            if not a:
                continue
            if "," in a:
                last, first = a.split(",", 1)
                a = f"{first.strip()} {last.strip()}".strip()
            authors.append(a)
        year = YEAR_RE.search(fields.get("year", "") or fields.get("date", ""))
        entries.append(
            {
                "citekey": key or None,
                "entry_type": kind,
                "title": fields.get("title") or None,
                "authors": authors,
                "year": int(year.group(1)) if year else None,
                "venue": fields.get("journal") or fields.get("booktitle") or fields.get("publisher") or None,
                "doi": clean_doi(fields.get("doi")),
                "abstract": fields.get("abstract") or None,
                "url": fields.get("url") or None,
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


def _bib_escape(value):
    return str(value).replace("\\", "\\\\").replace("{", "\\{").replace("}", "\\}")


def to_bibtex(paper):
    venue = paper.get("venue") or ""
    low = venue.lower()
    conference = any(k in low for k in ("conf", "proceedings", "symposium", "workshop"))
    kind = "inproceedings" if conference else "article" if venue else "misc"
    fields = [("title", paper.get("title")), ("author", " and ".join(paper.get("authors") or []) or None),
              ("year", paper.get("year")), ("booktitle" if conference else "journal", venue or None),
              ("doi", paper.get("doi")), ("abstract", paper.get("abstract"))]
    body = ",\n".join(f"  {k} = {{{_bib_escape(v)}}}" for k, v in fields if v not in (None, ""))
    return f"@{kind}{{{paper.get('citekey') or paper['paper_id']},\n{body}\n}}\n"
