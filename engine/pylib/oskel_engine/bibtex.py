"""BibTeX read and written in one pass over the text.

Reading: @string macros, `#` concatenation, @preamble and @comment, entries delimited by
braces or parentheses; values become plain text (LaTeX accents and escapes decoded).
Every scan moves forward with compiled patterns matched at a position, never on slices,
so a file costs time in proportion to its length.

Writing: plain text with the characters BibTeX or LaTeX treat specially escaped, so that
every written value has balanced braces and reads back as the same text.
"""

import re
import unicodedata

_AT = re.compile(r"@[ \t\r\n]*([A-Za-z][\w-]*)[ \t\r\n]*([{(])")
_WS = re.compile(r"[ \t\r\n]*")
_KEY = re.compile(r"([^,\s{}()\"#%=]*)[ \t\r\n]*")
_NAME = re.compile(r"([A-Za-z_][^\s\"#%'(),={}]*)[ \t\r\n]*")
_NUMBER = re.compile(r"\d+")
_BRACE = re.compile(r"[{}]")
_QUOTED = re.compile(r"[{}\"]")

MONTHS = {m: m for m in "jan feb mar apr may jun jul aug sep oct nov dec".split()}


class BibError(ValueError):
    pass


class _Reader:
    def __init__(self, text):
        self.text = text
        self.macros = dict(MONTHS)

    def skip_ws(self, i):
        return _WS.match(self.text, i).end()

    def braced(self, i):
        """text[i] is "{": the inside and the index after the matching "}"."""
        depth, j = 0, i
        while True:
            m = _BRACE.search(self.text, j)
            if m is None:
                raise BibError(f"unbalanced braces from offset {i}")
            depth += 1 if m.group() == "{" else -1
            j = m.end()
            if depth == 0:
                return self.text[i + 1:j - 1], j

    def quoted(self, i):
        """text[i] is '"': the inside and the index after the closing quote (outside braces)."""
        depth, j = 0, i + 1
        while True:
            m = _QUOTED.search(self.text, j)
            if m is None:
                raise BibError(f"unterminated quoted value from offset {i}")
            c = m.group()
            j = m.end()
            if c == '"' and depth == 0:
                return self.text[i + 1:j - 1], j
            depth += {"{": 1, "}": -1}.get(c, 0)
            if depth < 0:
                raise BibError(f"unbalanced braces in quoted value from offset {i}")

    def value(self, i):
        """A value expression: parts joined by "#"; returns the raw text and the next index."""
        parts = []
        while True:
            i = self.skip_ws(i)
            if i >= len(self.text):
                raise BibError("value runs past the end of the text")
            c = self.text[i]
            if c == "{":
                part, i = self.braced(i)
            elif c == '"':
                part, i = self.quoted(i)
            elif (m := _NUMBER.match(self.text, i)) is not None:
                part, i = m.group(), m.end()
            elif (m := _NAME.match(self.text, i)) is not None:
                name = m.group(1)
                part, i = self.macros.get(name.lower(), ""), m.end()
            else:
                raise BibError(f"unexpected {c!r} at offset {i}")
            parts.append(part)
            i = self.skip_ws(i)
            if i < len(self.text) and self.text[i] == "#":
                i += 1
                continue
            return "".join(parts), i

    def close(self, i, closing):
        i = self.skip_ws(i)
        if i < len(self.text) and self.text[i] == closing:
            return i + 1
        raise BibError(f"expected {closing!r} at offset {i}")


def parse_document(text):
    """(entries, preambles, strings): entries as {"type", "key", "fields": {name: raw}}.

    A malformed entry keeps the fields read before the fault (none: it is dropped), and
    reading goes on after its "@"."""
    r = _Reader(text)
    entries, preambles = [], []
    i = 0
    while True:
        m = _AT.search(text, i)
        if m is None:
            break
        kind = m.group(1).lower()
        closing = "}" if m.group(2) == "{" else ")"
        start = m.end()
        try:
            if kind == "comment":
                i = r.braced(m.end() - 1)[1] if m.group(2) == "{" else start
                continue
            if kind == "preamble":
                value, j = r.value(start)
                preambles.append(value)
                i = r.close(j, closing)
                continue
            if kind == "string":
                n = _NAME.match(text, r.skip_ws(start))
                if n is None:
                    raise BibError(f"@string without a name at offset {start}")
                j = r.skip_ws(n.end())
                if j >= len(text) or text[j] != "=":
                    raise BibError(f"@string without '=' at offset {j}")
                value, j = r.value(j + 1)
                r.macros[n.group(1).lower()] = value
                i = r.close(j, closing)
                continue
            i = _entry(r, kind, start, closing, entries)
        except BibError:
            i = start
    return entries, preambles, {k: v for k, v in r.macros.items() if k not in MONTHS}


def _entry(r, kind, start, closing, out):
    text = r.text
    k = _KEY.match(text, r.skip_ws(start))
    key = k.group(1)
    i = k.end()
    fields = {}
    try:
        i = _fields(r, i, closing, fields)
    except BibError:
        # Keep what was read before the fault (a stray quote in a late note, say).
        if fields:
            out.append({"type": kind, "key": key, "fields": fields})
        raise
    out.append({"type": kind, "key": key, "fields": fields})
    return i


def _fields(r, i, closing, fields):
    text = r.text
    if i < len(text) and text[i] == ",":
        i += 1
        while True:
            i = r.skip_ws(i)
            if i < len(text) and text[i] == closing:
                break
            n = _NAME.match(text, i)
            if n is None:
                raise BibError(f"field name expected at offset {i}")
            j = n.end()
            if j >= len(text) or text[j] != "=":
                raise BibError(f"'=' expected at offset {j}")
            value, i = r.value(j + 1)
            fields.setdefault(n.group(1).lower(), value)
            i = r.skip_ws(i)
            if i < len(text) and text[i] == ",":
                i += 1
            elif i < len(text) and text[i] == closing:
                break
            else:
                raise BibError(f"',' or {closing!r} expected at offset {i}")
    return r.close(i, closing)


# -- LaTeX to plain text ------------------------------------------------------

_ACCENTS = {"`": "\u0300", "'": "\u0301", "^": "\u0302", '"': "\u0308", "~": "\u0303", "=": "\u0304",
            ".": "\u0307", "u": "\u0306", "v": "\u030c", "H": "\u030b", "c": "\u0327", "k": "\u0328",
            "r": "\u030a", "d": "\u0323", "b": "\u0331"}
_LETTERS = {"ss": "ß", "o": "ø", "O": "Ø", "ae": "æ", "AE": "Æ", "aa": "å", "AA": "Å", "l": "ł",
            "L": "Ł", "i": "ı", "j": "ȷ", "oe": "œ", "OE": "Œ"}
_SYMBOLS = {"textbackslash": "\\", "textasciitilde": "~", "textasciicircum": "^", "textbraceleft": "{",
            "textbraceright": "}", "textunderscore": "_", "textendash": "–", "textemdash": "—",
            "textquotedbl": '"', "textbar": "|", "textless": "<", "textgreater": ">"}

_LATEX = re.compile(
    r"\\(?P<esc>[&%$#_{}])"
    r"|\\(?P<sym>[`'^\"~=.])\s*(?:\{\s*(?P<sym_b>\\?[A-Za-z])\s*\}|(?P<sym_l>\\?[A-Za-z]))"
    r"|\\(?P<acc>[uvHckrdb])(?:\s*\{\s*(?P<acc_b>\\?[A-Za-z])\s*\}|\s+(?P<acc_l>[A-Za-z]))"
    r"|\\(?P<cmd>[A-Za-z]+)\*?\s*(?:\{\})?"
    r"|\\(?P<other>.)"
    r"|(?P<brace>[{}])"
    r"|(?P<tie>~)",
    re.S,
)


def _base(letter):
    return {"\\i": "i", "\\j": "j"}.get(letter, letter.lstrip("\\"))


def _accented(letter, accent):
    return unicodedata.normalize("NFC", _base(letter) + _ACCENTS[accent])


def _decode(m):
    g = m.groupdict()
    if g["esc"]:
        return g["esc"]
    if g["sym"]:
        return _accented(g["sym_b"] or g["sym_l"], g["sym"])
    if g["acc"]:
        return _accented(g["acc_b"] or g["acc_l"], g["acc"])
    if g["cmd"]:
        # A command that only formats its argument is dropped: the argument stays.
        return _SYMBOLS.get(g["cmd"]) or _LETTERS.get(g["cmd"], "")
    if g["other"] is not None:
        return " " if g["other"].isspace() else g["other"]
    if g["brace"]:
        return ""
    return " "


_SPACES = re.compile(r"\s+")


def to_text(value):
    """Plain text of a BibTeX value: accents composed, escapes decoded, braces dropped."""
    return _SPACES.sub(" ", _LATEX.sub(_decode, value)).strip()


_AND = re.compile(r"\s+and\s+", re.I)


def split_names(raw):
    """Names of an author field, split at "and" outside braces, each as "First Last"."""
    names, depth, last = [], 0, 0
    for m in re.finditer(r"[{}]|\s+and\s+", raw, re.I):
        t = m.group()
        if t == "{":
            depth += 1
        elif t == "}":
            depth -= 1
        elif depth == 0:
            names.append(raw[last:m.start()])
            last = m.end()
    names.append(raw[last:])
    out = []
    for name in names:
        parts = [to_text(p) for p in _split_top(name, ",")]
        parts = [p for p in parts if p]
        if not parts or (len(parts) == 1 and parts[0].lower() == "others"):
            continue
        if len(parts) == 1:
            out.append(parts[0])
        elif len(parts) == 2:
            out.append(f"{parts[1]} {parts[0]}")
        else:
            out.append(f"{parts[2]} {parts[0]} {parts[1]}")
    return out


def _split_top(text, sep):
    parts, depth, last = [], 0, 0
    for i, c in enumerate(text):
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
        elif c == sep and depth == 0:
            parts.append(text[last:i])
            last = i + 1
    parts.append(text[last:])
    return parts


# -- writing ------------------------------------------------------------------

_SPECIALS = {"\\": r"\textbackslash{}", "{": r"\textbraceleft{}", "}": r"\textbraceright{}",
             "~": r"\textasciitilde{}", "^": r"\textasciicircum{}", "&": r"\&", "%": r"\%", "$": r"\$",
             "#": r"\#", "_": r"\_"}
_SPECIAL_RE = re.compile(r"[\\{}~^&%$#_]")
_KEY_BAD = re.compile(r"[\s,{}()\"#%'=\\~]+")


def escape(text):
    """Plain text as a BibTeX value body: specials escaped, so its braces always balance."""
    return _SPECIAL_RE.sub(lambda m: _SPECIALS[m.group()], str(text))


def safe_key(key):
    return _KEY_BAD.sub("", key or "")


def write_entry(kind, key, fields, written=()):
    """One entry; `fields` is a list of (name, plain text), `written` of (name, text already
    escaped) placed after the first field; empty values are left out."""
    items = [(name, escape(value)) for name, value in fields if value not in (None, "")]
    items[1:1] = [(name, text) for name, text in written if text]
    body = ",\n".join(f"  {name} = {{{text}}}" for name, text in items)
    return f"@{kind}{{{key},\n{body}\n}}\n" if body else f"@{kind}{{{key}\n}}\n"
